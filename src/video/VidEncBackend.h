// IVidEncBackend: one way of turning I420 pictures of the encoding size into
// compressed frames (hardware, codec library, Video for Windows). CVidEncoder
// owns one of each and opens them in its order of preference.
//
// Threads: a back-end is used by one thread at a time (under the encoder lock).
#ifndef RT_VIDEO_VIDENCBACKEND_H
#define RT_VIDEO_VIDENCBACKEND_H

#include "base/StageResults.h"
#include "recordtransfer/rt_types.h"
#include "video/VideoTypes.h"

// Encoder types.
enum : u8 {
  em_Enc_None = 0,
  em_Enc_HW = 1,
  em_Enc_VFW = 2,
  em_Enc_VU = 4,
};

const char* VidEncoderTypeName(u8 byType);


class IVidEncBackend {
 public:
  virtual ~IVidEncBackend() = default;

  // em_Enc_*.
  virtual u8 Type() const = 0;
  // Opens for *ptParam; the hardware rounds the stored width up to its
  // alignment there. TRUE on success.
  virtual BOOL32 Open(TVideoEncParam* ptParam) = 0;
  // Closes; nothing happens when not open.
  virtual void Close() = 0;
  // Encodes one picture into ptOut (pOutStreamData of VID_ENC_OUT_SIZE
  // bytes). bForce asks for a key frame. RT_OK (the output may be empty) or a
  // failure code (RT_ERR_GENERIC, RT_VENC_ERR_*). A back-end that may hold
  // pictures back hands out the oldest picture it took and has not handed
  // out yet, or nothing.
  virtual u16 Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) = 0;
  // Whether pictures can come out of later calls than the one taking them.
  virtual BOOL32 MayHoldBack() const { return FALSE; }
  // Hands out one picture held back; dwOutSize 0 when none is left.
  virtual u16 Flush(TOutPutData* ptOut) {
    ptOut->dwOutSize = 0;
    ptOut->bKeyFrame = FALSE;
    return RT_OK;
  }
};

#endif  // RT_VIDEO_VIDENCBACKEND_H
