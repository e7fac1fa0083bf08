// Lanczos scaling of I420 pictures through libswscale, for what libyuv does
// less well. Enlargements: libyuv's bilinear filter is soft (SSIM 0.969
// against 0.984 for Lanczos on sharp test pictures at 640x360 -> 960x540)
// and not faster (0.8 ms against 0.7 ms a picture). Reductions to less than
// half by a ratio that is not a whole number: swscale widens its filter with
// the ratio, where libyuv's box filter gives the source columns and rows
// unequal weights (whole pixels per box), which shifts the brightness of
// fine periodic detail such as text and table lines.
//
// Composition instances live for one picture, so the scaling contexts (with
// their padded scratch picture) are kept here process-wide, keyed by the two
// sizes, each used by one thread at a time.
#ifndef ZQIMG_LANCZOSSCALER_H
#define ZQIMG_LANCZOSSCALER_H

#include "zq_video_api.h"

namespace zqimg {

// Scales src (sw x sh) into dst (dw x dh), both I420 with their strides.
// False when no context could be made for these sizes.
bool LanczosScaleI420(const u8* srcY, int srcYStride, const u8* srcU, const u8* srcV, int srcUVStride, int sw, int sh,
                 u8* dstY, int dstYStride, u8* dstU, u8* dstV, int dstUVStride, int dw, int dh);

}  // namespace zqimg

#endif  // ZQIMG_LANCZOSSCALER_H
