// Adapter over the decoder of the video codec library (zqcodec.so): one
// decoder instance, one compressed picture in, at most one I420 picture out.
// Used by one thread at a time (its owning CVidDecoder).
#ifndef RT_VIDEO_QUROVIDDECODER_H
#define RT_VIDEO_QUROVIDDECODER_H

#include <vector>

#include "recordtransfer/rt_types.h"
#include "zq_video_api.h"

// Return codes shared by CquroVidDecoder and CquroVidEncoder.
enum : u32 {
  QURO_OK = 0,
  QURO_NO_PICTURE = 1,          // Decode: data taken, no picture produced
  QURO_ERR_PROCESS = 1000,      // the library's process call failed
  QURO_ERR_PARAM = 1001,        // null record or null data pointer
  QURO_ERR_OPEN = 1002,         // the library's open (or a re-open) failed
  QURO_ERR_NOT_OPEN = 1003,     // the instance is not open
  QURO_ERR_NOT_LOADED = 0xFFFFFFFFu,  // zqcodec.so is not loaded
};

// Decoder creation record.
struct TQuroDecCtrlParam {
  u32 u32CodecType;   // codec type number (VCODEC_*)
  u32 u32PacketMode;  // 0, or 1 for H.263+ packetisation
  u32 u32MaxWidth;    // stream picture size
  u32 u32MaxHeight;
  u32 u32OutWidth;    // output picture size; 0 = the stream size
  u32 u32OutHeight;
  u32 u32OutFormat;   // 420
};

// One decode call.
struct TQuroDecStream {
  u8* pByteInStream;   // compressed picture
  u32 dwStreamLen;     // bytes
  u32 dwWidth;         // stream size
  u32 dwHeight;
  u8* pbyOutYuv;       // I420 destination of the output size, or null
  u32 dwReserved;
  u32 dwOutWidth;      // written back
  u32 dwOutHeight;     // written back
  u32 dwOutExtra;      // written back from the library's output record
};

class CquroVidDecoder {
 public:
  CquroVidDecoder();
  ~CquroVidDecoder();
  CquroVidDecoder(const CquroVidDecoder&) = delete;
  CquroVidDecoder& operator=(const CquroVidDecoder&) = delete;

  u32 Create(TQuroDecCtrlParam* pDecParam);
  // 0 picture written; 1 no picture; other codes as above.
  u32 Decode(TQuroDecStream* pStream);
  u32 Destroy();

  BOOL32 IsOpen() const { return m_pVideoCodec != nullptr; }
  // The record passed to the last open; for diagnostics and tests.
  const TVideoUnitDecParam& DecParam() const { return m_tDecParam; }

 private:
  void ResetExtensions();

  void* m_pVideoCodec = nullptr;
  TQuroDecCtrlParam m_tCtrlParam;
  TVideoUnitDecParam m_tDecParam;
  TZqExt103 m_tExt103;
  TZqExtHeader m_tExtHeader;
  std::vector<void*> m_vecExtEntries;
};

#endif  // RT_VIDEO_QUROVIDDECODER_H
