// Helpers on raw I420 pictures (TRawYuvData, see zq_video_api.h): filling a
// record over a caller's buffer, owned buffers, loading a 24-bit BMP and the
// conversion to NV12 for the hardware encoder. No shared state.
#ifndef RT_VIDEO_VIDEOCOMMON_H
#define RT_VIDEO_VIDEOCOMMON_H

#include "base/StageResults.h"
#include "recordtransfer/rt_types.h"
#include "zq_video_api.h"

// Describes an I420 picture at pDataY (not owned). RT_S_OK, or RT_S_FAIL for bad input.
s32 FillI420Struct(TRawYuvData* ptI420, u8* pDataY, u32 dwWidth, u32 dwHeight, u32 dwUser, u32 dwUser2);
// Makes the record own a buffer of at least dwNewSize bytes (16-byte aligned
// Y). A big enough buffer is kept. RT_OK, or RT_ERR_GENERIC.
u16 ReInitRawYuvData(TRawYuvData* pYuvData, u32 dwNewSize);
// Frees an owned buffer and zeroes the record.
void FreeRawYuvData(TRawYuvData* pYuvData);
// Loads a 24-bit BMP as I420 when *pbReload is set (then clears it).
// RT_OK; RT_ERR_GENERIC null path; otherwise RT_BMP_ERR_* (base/StageResults.h).
u16 ReadYuvDataFromBmp(TRawYuvData* pYuvData, const wchar_t* pwcFilePath, BOOL32* pbReload);
// I420 -> NV12 of the same size; the destination strides become the width.
s32 libyuv_I420ToNV12(const TRawYuvData* ptSrcI420, TRawYuvData* ptDstNV12);
// Paints a contiguous I420 picture black (Y 16, U and V 128).
void PaintBlackI420(u8* pbyBuf, u32 dwWidth, u32 dwHeight);

#endif  // RT_VIDEO_VIDEOCOMMON_H
