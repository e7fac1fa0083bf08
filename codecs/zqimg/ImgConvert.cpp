// Format/size conversion within one picture format, with frame <-> field
// rearrangement (scan 2: the top field in the upper half of the rows, the
// bottom field in the lower half).
#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>

#include "ImgUnit.h"

namespace zqimg {

namespace {

// Upper bound on every width and height that SetParam accepts, checked for the source and the
// destination separately.
constexpr u32 kMaxSide = 4096;

enum class Layout { kPlanar420, kSemi420, kPlanar422 };

// Maps a format code to its plane arrangement. It returns false for any other code and leaves
// *layout unchanged. SetParam requires both sides to map to the same Layout, so a conversion
// changes size and scan but never the plane arrangement.
bool LayoutOf(u32 format, Layout* layout) {
  switch (format) {
    case 420:
    case 42012:
    case 42021: *layout = Layout::kPlanar420; return true;  // YV12 only swaps the plane pointers
    case 4201:
    case 4202: *layout = Layout::kSemi420; return true;     // NV12, NV21: same layout for scaling
    case 422: *layout = Layout::kPlanar422; return true;
    default: return false;
  }
}

// Widths and heights are in samples of this plane. For an interleaved plane (uv true) the width
// counts U/V pairs, so a 640-wide semi-planar picture gives 320.
struct Plane {
  const u8* src;
  int srcStride, srcW, srcH;
  u8* dst;
  int dstStride, dstW, dstH;
  bool uv;  // interleaved pairs
};

// UVScale is used for interleaved pairs so that U and V are filtered as separate channels rather
// than as neighbouring bytes.
void ScaleOne(const u8* s, int ss, int sw, int sh, u8* d, int ds, int dw, int dh, bool uv) {
  if (uv) {
    libyuv::UVScale(s, ss, sw, sh, d, ds, dw, dh, libyuv::kFilterBilinear);
  } else {
    libyuv::ScalePlane(s, ss, sw, sh, d, ds, dw, dh, libyuv::kFilterBilinear);
  }
}

// Scales one plane, converting between frame rows (scan 1) and separated
// fields (scan 2) on the way.
void ScalePlaneScan(const Plane& p, u32 srcScan, u32 dstScan) {
  if (srcScan == dstScan) {
    ScaleOne(p.src, p.srcStride, p.srcW, p.srcH, p.dst, p.dstStride, p.dstW, p.dstH, p.uv);
    return;
  }
  // Each field is scaled on its own, field 0 first, so rows of the two fields are never blended
  // together.
  for (int field = 0; field < 2; ++field) {
    const u8* s;
    int ss;
    u8* d;
    int ds;
    // Frame to fields: starting at row `field` with a doubled stride reads every other row. The
    // result goes to the upper half, or to the lower half from row dstH/2. For example, with srcH
    // 480 and dstH 288, field 1 reads rows 1, 3, ..., 479 and writes rows 144 to 287.
    if (srcScan == 1) {  // frame -> fields
      s = p.src + static_cast<size_t>(field) * p.srcStride;
      ss = p.srcStride * 2;
      d = p.dst + static_cast<size_t>(field) * (p.dstH / 2) * p.dstStride;
      ds = p.dstStride;
    } else {  // fields -> frame
      // Fields to frame is the reverse: half the rows are read contiguously and written to every
      // other row, starting at row `field`.
      s = p.src + static_cast<size_t>(field) * (p.srcH / 2) * p.srcStride;
      ss = p.srcStride;
      d = p.dst + static_cast<size_t>(field) * p.dstStride;
      ds = p.dstStride * 2;
    }
    // With scan 2, heights are multiples of 4, so halving stays even for luma. For example, luma
    // 360 rows gives 180 rows of 4:2:0 chroma, or 90 per field.
    ScaleOne(s, ss, p.srcW, p.srcH / 2, d, ds, p.dstW, p.dstH / 2, p.uv);
  }
}

class CImgConvert : public CImgUnit {
 public:
  // Nothing is stored unless every check passes, so a rejected record leaves the previous settings
  // in force.
  l32 SetParam(const void* pOpenRecord) override {
    const TImgConvertOpen* o = static_cast<const TImgConvertOpen*>(pOpenRecord);
    if (o == nullptr) return ZQ_ERR_IMG_PARAM;
    Layout src, dst;
    if (!LayoutOf(o->u32SrcFormat, &src) || !LayoutOf(o->u32DstFormat, &dst) || src != dst) return ZQ_ERR_IMG_FORMAT;
    if ((o->u32SrcScan != 1 && o->u32SrcScan != 2) || (o->u32DstScan != 1 && o->u32DstScan != 2)) {
      return ZQ_ERR_IMG_FORMAT;
    }
    // Sizes even; field pictures need whole chroma rows per field.
    const u32 hAlign = (o->u32SrcScan == 2 || o->u32DstScan == 2) ? 4 : 2;
    // A 362-row height passes with both scans 1 (362 % 2 == 0) but fails if either scan is 2 (362
    // % 4 == 2).
    if (o->u32SrcWidth < 2 || o->u32DstWidth < 2 || o->u32SrcWidth > kMaxSide || o->u32DstWidth > kMaxSide ||
        o->u32SrcHeight < hAlign || o->u32DstHeight < hAlign || o->u32SrcHeight > kMaxSide ||
        o->u32DstHeight > kMaxSide || (o->u32SrcWidth & 1) || (o->u32DstWidth & 1) || (o->u32SrcHeight % hAlign) ||
        (o->u32DstHeight % hAlign)) {
      return ZQ_ERR_IMG_SIZE;
    }
    m_open = *o;
    m_layout = src;
    return 0;
  }

  // Luma is scaled before the chroma pointers and strides are checked. A chroma error therefore
  // returns with the luma plane already written.
  l32 Process(void* pInput, void* pOutput) override {
    const TImgPlanes* in = static_cast<const TImgPlanes*>(pInput);
    const TImgPlanes* out = static_cast<const TImgPlanes*>(pOutput);
    if (in == nullptr || out == nullptr || in->pData[0] == nullptr || out->pData[0] == nullptr) return ZQ_ERR_IMG_PARAM;
    const int sw = static_cast<int>(m_open.u32SrcWidth), sh = static_cast<int>(m_open.u32SrcHeight);
    const int dw = static_cast<int>(m_open.u32DstWidth), dh = static_cast<int>(m_open.u32DstHeight);
    if (in->u32YStride < m_open.u32SrcWidth || out->u32YStride < m_open.u32DstWidth) return ZQ_ERR_IMG_PARAM;
    const u32 srcScan = m_open.u32SrcScan, dstScan = m_open.u32DstScan;
    ScalePlaneScan({in->pData[0], static_cast<int>(in->u32YStride), sw, sh, out->pData[0],
                    static_cast<int>(out->u32YStride), dw, dh, false},
                   srcScan, dstScan);
    // The semi-planar chroma plane holds sw/2 pairs of two bytes each, so its stride must reach sw
    // bytes. For example, 640x360 gives 320 pairs by 180 rows with a stride of at least 640.
    switch (m_layout) {
      case Layout::kSemi420:
        if (in->pData[1] == nullptr || out->pData[1] == nullptr || in->u32UVStride < m_open.u32SrcWidth ||
            out->u32UVStride < m_open.u32DstWidth) {
          return ZQ_ERR_IMG_PARAM;
        }
        ScalePlaneScan({in->pData[1], static_cast<int>(in->u32UVStride), sw / 2, sh / 2, out->pData[1],
                        static_cast<int>(out->u32UVStride), dw / 2, dh / 2, true},
                       srcScan, dstScan);
        return 0;
      case Layout::kPlanar420:
      case Layout::kPlanar422: {
        // 4:2:0 halves the chroma height and 4:2:2 keeps it; both halve the width. U and V share
        // u32UVStride.
        const int div = m_layout == Layout::kPlanar420 ? 2 : 1;
        for (int k = 1; k <= 2; ++k) {
          if (in->pData[k] == nullptr || out->pData[k] == nullptr || in->u32UVStride < m_open.u32SrcWidth / 2 ||
              out->u32UVStride < m_open.u32DstWidth / 2) {
            return ZQ_ERR_IMG_PARAM;
          }
          ScalePlaneScan({in->pData[k], static_cast<int>(in->u32UVStride), sw / 2, sh / div, out->pData[k],
                          static_cast<int>(out->u32UVStride), dw / 2, dh / div, false},
                         srcScan, dstScan);
        }
        return 0;
      }
    }
    // Reached only if m_layout holds a value outside the three listed cases.
    return ZQ_ERR_IMG_FORMAT;
  }

 private:
  TImgConvertOpen m_open{};
  Layout m_layout = Layout::kPlanar420;
};

}  // namespace

std::unique_ptr<CImgUnit> MakeImgConvert() { return std::unique_ptr<CImgUnit>(new CImgConvert()); }

}  // namespace zqimg
