// Composition layouts of the transfer's picture: which layout code the
// compositor picks for a layout type and a number of video streams, and where
// the windows of a code lie. For hosts that draw, explain or check layouts;
// the transfer itself needs none of this.
#ifndef RECORDTRANSFER_RT_LAYOUTS_H
#define RECORDTRANSFER_RT_LAYOUTS_H

#include "recordtransfer/rt_types.h"

#define RT_LAYOUT_MAX_WINDOWS 16

// One window in pixels of the output picture.
struct TRtLayoutRect {
  u32 dwX;
  u32 dwY;
  u32 dwWidth;
  u32 dwHeight;
};

// Number of layout codes the compositor knows.
RT_API u32 RtLayoutCount();
// Code number dwIndex (type 1 designs first, then type 2, then 20000, the
// code for an unknown stream count); 0 when dwIndex >= RtLayoutCount().
RT_API u32 RtLayoutCodeAt(u32 dwIndex);
// The code the compositor uses for dwLayoutType (1 equal windows, 2 one large
// window; other types are taken as 1) and dwStreams video streams; 20000 when
// dwStreams is 0 or above 16.
RT_API u32 RtLayoutCodeOf(u32 dwLayoutType, u32 dwStreams);
// Writes the windows of dwCode for an output of dwOutWidth x dwOutHeight,
// window 1 first, into ptRects (the caller's array of dwMaxRects). Returns
// the number written: 0 for an unknown code or a null ptRects.
RT_API u32 RtLayoutWindows(u32 dwCode, u32 dwOutWidth, u32 dwOutHeight, TRtLayoutRect* ptRects, u32 dwMaxRects);

#endif  // RECORDTRANSFER_RT_LAYOUTS_H
