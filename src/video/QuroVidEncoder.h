// Adapter over the encoder of the video codec library (zqcodec.so): expands
// a compact encoding description into the library's parameter record and
// encodes one I420 picture per call. Used by one thread at a time.
#ifndef RT_VIDEO_QUROVIDENCODER_H
#define RT_VIDEO_QUROVIDENCODER_H

#include <vector>

#include "recordtransfer/rt_types.h"
#include "video/QuroVidDecoder.h"  // return codes
#include "zq_video_api.h"

// Encoder creation record.
struct TQuroEncParam {
  u32 EncType;        // codec type number (VCODEC_*)
  u32 PacketMode;
  u32 Width;
  u32 Height;
  u32 FrmRate;        // frames per second
  u32 BitRate;        // kbit/s
  u32 MaxQP;
  u32 MinQP;
  u32 IDRInterval;    // frames between key frames
  u32 Quality;        // passed through (see zq_video_api.h)
  u32 SingleThread;   // non-zero suppresses the thread-count extension for H.264
  u32 SliceValue;     // non-zero adds the slice extension (H.264, H.265)
  u32 KeyFrameQP;     // non-zero adds the key-frame QP extension (H.264)
  u32 LookAhead;      // non-zero adds the look-ahead extension (H.264): pictures may be held back
};

// One encode call.
struct TQuroEncFrame {
  u8* pByteInYuv;     // I420 picture of the creation size
  u32 dwFormat;       // not read
  u32 dwWidth;        // not read
  u32 dwHeight;       // not read
  u32 dwStride;       // not read
  u8* pbyOutBuf;      // bitstream destination
  u32 dwOutSize;      // in: capacity in bytes; out: bitstream length
  BOOL32 bKeyFrame;   // in: key-frame request; out: 1 when the frame is a key frame
  u32 dwHeld;         // out: pictures the library holds back after this call
};

// Input picture description derived from the creation record.
struct TQuroPicDesc {
  u32 dwFormat;
  u32 dwWidth;
  u32 dwHeight;
  u32 dwYStride;
};

class CquroVidEncoder {
 public:
  CquroVidEncoder();
  ~CquroVidEncoder();
  CquroVidEncoder(const CquroVidEncoder&) = delete;
  CquroVidEncoder& operator=(const CquroVidEncoder&) = delete;

  u32 Create(TQuroEncParam* pEncParam);
  // Takes one picture; hands out the oldest picture not yet handed out, or
  // none (dwOutSize 0) while the library holds pictures back.
  u32 Encode(TQuroEncFrame* pParam);
  // Hands out one picture held back (pByteInYuv is not read); dwOutSize 0
  // when none is left. Same codes as Encode.
  u32 Flush(TQuroEncFrame* pParam);
  u32 Destroy();

  // Expands the creation record into the parameter record (part of Create).
  // For H.261 it adjusts FrmRate and IDRInterval in the caller's record.
  void InitEncParam(TQuroEncParam* pEncParam);
  void AnalyzeError(u32 code);

  BOOL32 IsOpen() const { return m_pVideoCodec != nullptr; }
  const TVideoUnitEncParam& EncParam() const { return m_tEncParam; }

 private:
  void ResetExtensions();
  // One call of the library's process function. bFlush: no picture.
  u32 Process(TQuroEncFrame* pParam, BOOL32 bFlush);

  void* m_pVideoCodec = nullptr;
  TQuroPicDesc m_tInPic;
  TVideoUnitEncParam m_tEncParam;
  TQuroEncParam m_tSavedParam;
  TZqExt303 m_tExt303;
  TZqExtValue m_tExt404;
  TZqExtValue m_tExt413;
  TZqExtValue m_tExt420;
  TZqExtHeader m_tExtHeader;
  std::vector<void*> m_vecExtEntries;
};

#endif  // RT_VIDEO_QUROVIDENCODER_H
