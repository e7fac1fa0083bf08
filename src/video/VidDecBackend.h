// IVidDecBackend: one way of decoding a compressed video stream into I420
// pictures (codec library, Video for Windows). CVidDecoder owns one of each
// and, at every rebuild, opens the first that accepts the stream.
//
// Threads: used by the owning decoder's thread only.
#ifndef RT_VIDEO_VIDDECBACKEND_H
#define RT_VIDEO_VIDDECBACKEND_H

#include "recordtransfer/rt_results.h"
#include "recordtransfer/rt_types.h"

// Decoder types; the names appear in log lines.
enum : u8 {
  em_Codec_None = 0,
  em_Codec_HW = 1,
  em_Codec_VFW = 2,
  em_Codec_X264 = 3,
  em_Codec_VU = 4,
};

const char* VidCodecTypeName(u8 byType);

// Results of Open.
enum : u32 {
  VIDDEC_OPEN_REFUSED = 0,       // size out of range, no codec, or the codec did not open
  VIDDEC_OPEN_OK = 1,
  VIDDEC_OPEN_NO_BUFFER = RT_ERR_NO_OBJECT,  // no picture buffer to paint
};

class IVidDecBackend {
 public:
  virtual ~IVidDecBackend() = default;

  // em_Codec_*.
  virtual u8 Type() const = 0;
  // (Re)opens for a stream of dwPayload at dwWidth x dwHeight; pbyOut, the
  // picture buffer in use (VID_BUF_SIZE bytes), is painted black.
  // VIDDEC_OPEN_*.
  virtual u32 Open(u32 dwPayload, u32 dwWidth, u32 dwHeight, u8* pbyOut) = 0;
  // Closes; nothing happens when not open.
  virtual void Close() = 0;
  // Decodes one compressed frame into pbyOut; bWanted FALSE: the picture is
  // only needed as a reference and need not be copied out. TRUE when the
  // codec took the frame (*pbPicture: a picture was written); FALSE on
  // failure, logged.
  virtual BOOL32 Decode(const u8* pbySrc, u32 dwSrcSize, u8* pbyOut, BOOL32 bWanted, BOOL32* pbPicture) = 0;
};

#endif  // RT_VIDEO_VIDDECBACKEND_H
