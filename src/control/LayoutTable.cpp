// The exported layout queries: the compositor's code selection and the image
// library's window geometry, as hosts see them.
#include "recordtransfer/rt_layouts.h"

#include "video/VidCompTool.h"
#include "zq_layout.h"

// Keeps the exported rectangle limit equal to the image library's, so the local array below can
// hold every window.
static_assert(RT_LAYOUT_MAX_WINDOWS == ZQ_LAYOUT_MAX_WINDOWS, "one window limit");

// Only the count that ZqLayoutDesigns writes is used; the design array is ignored.
u32 RtLayoutCount() {
  u32 count = 0;
  ZqLayoutDesigns(&count);
  return count;
}

u32 RtLayoutCodeAt(u32 dwIndex) {
  u32 count = 0;
  const TZqLayoutDesign* designs = ZqLayoutDesigns(&count);
  // An index at or past the count gives code 0.
  return dwIndex < count ? designs[dwIndex].code : 0;
}

u32 RtLayoutCodeOf(u32 dwLayoutType, u32 dwStreams) { return SelectMergeLayoutCode(dwLayoutType, dwStreams, nullptr); }

u32 RtLayoutWindows(u32 dwCode, u32 dwOutWidth, u32 dwOutHeight, TRtLayoutRect* ptRects, u32 dwMaxRects) {
  // With a null output array nothing is computed and 0 is returned.
  if (ptRects == nullptr) return 0;
  TZqLayoutRect rects[ZQ_LAYOUT_MAX_WINDOWS];
  const u32 n = ZqLayoutWindows(dwCode, dwOutWidth, dwOutHeight, 0, rects, ZQ_LAYOUT_MAX_WINDOWS);
  // At most dwMaxRects rectangles are copied, and the count copied is returned; a dwMaxRects of 0
  // returns 0.
  const u32 written = n < dwMaxRects ? n : dwMaxRects;
  for (u32 i = 0; i < written; ++i) ptRects[i] = {rects[i].x, rects[i].y, rects[i].w, rects[i].h};
  return written;
}
