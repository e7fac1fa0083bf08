// Instances of the image library: composition/scaling (process type 21) and
// format/size conversion (process type 24).
#ifndef ZQIMG_IMGUNIT_H
#define ZQIMG_IMGUNIT_H

#include <memory>
#include <vector>

#include "zq_layout.h"
#include "zq_video_api.h"

namespace zqimg {

class CImgUnit {
 public:
  virtual ~CImgUnit() = default;
  virtual l32 SetParam(const void* pOpenRecord) = 0;
  virtual l32 Process(void* pInput, void* pOutput) = 0;
};

// Checks the open record and makes the instance; *pError gets the code.
std::unique_ptr<CImgUnit> OpenImgUnit(const void* pOpenRecord, u32 u32ProcessType, l32* pError);

// Where a picture of srcW x srcH (aspect aw:ah, 0:0 = its own W:H) lands in
// a window when its aspect ratio is kept: centred, even edges.
TZqLayoutRect FitInWindow(const TZqLayoutRect& win, u32 srcW, u32 srcH, u32 aw, u32 ah);

// Paints an I420 area black.
void FillBlack(u8* y, u32 yStride, u8* u, u8* v, u32 uvStride, const TZqLayoutRect& r);

}  // namespace zqimg

#endif  // ZQIMG_IMGUNIT_H
