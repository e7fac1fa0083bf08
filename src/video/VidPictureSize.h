// The picture size a video frame's own bitstream states: H.264 sequence
// parameter sets, MPEG-4 Visual object layers and H.263 picture headers.
// The size a recording declares next to a frame is only a hint; a stream
// carries its own, and the decoder is opened with that one.
// Pure functions over a byte run; no state.
#ifndef RT_VIDEO_VIDPICTURESIZE_H
#define RT_VIDEO_VIDPICTURESIZE_H

#include "recordtransfer/rt_records.h"

// True with the size when the frame holds a header that states it (an H.264
// key frame's SPS, an MPEG-4 VOL, any H.263 picture); false otherwise.
bool VidPictureSizeOf(u32 dwPayloadType, const u8* pbyData, u32 dwLen, u32* pdwWidth, u32* pdwHeight);

#endif  // RT_VIDEO_VIDPICTURESIZE_H
