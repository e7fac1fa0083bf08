// Composition: up to 16 I420 inputs scaled into the windows of a layout, each
// keeping its aspect ratio with black bars (unless the open record asks to
// fill the window, as single-picture scaling does).
#include <algorithm>
#include <cstring>

#include <libyuv/scale.h>

#include "ImgUnit.h"
#include "LanczosScaler.h"

namespace zqimg {

TZqLayoutRect FitInWindow(const TZqLayoutRect& win, u32 srcW, u32 srcH, u32 aw, u32 ah) {
  if (aw == 0 || ah == 0) {
    aw = srcW;
    ah = srcH;
  }
  u64 w = win.w, h = win.h;
  if (static_cast<u64>(win.w) * ah > static_cast<u64>(win.h) * aw) {
    w = static_cast<u64>(win.h) * aw / ah;  // window wider than the picture
  } else {
    h = static_cast<u64>(win.w) * ah / aw;
  }
  w &= ~1ull;
  h &= ~1ull;
  if (w < 2) w = 2;
  if (h < 2) h = 2;
  TZqLayoutRect r;
  r.w = static_cast<u32>(w);
  r.h = static_cast<u32>(h);
  r.x = win.x + ((win.w - r.w) / 2 & ~1u);
  r.y = win.y + ((win.h - r.h) / 2 & ~1u);
  return r;
}

void FillBlack(u8* y, u32 yStride, u8* u, u8* v, u32 uvStride, const TZqLayoutRect& r) {
  for (u32 row = 0; row < r.h; ++row) std::memset(y + static_cast<size_t>(r.y + row) * yStride + r.x, 16, r.w);
  for (u32 row = 0; row < r.h / 2; ++row) {
    const size_t off = static_cast<size_t>(r.y / 2 + row) * uvStride + r.x / 2;
    std::memset(u + off, 128, r.w / 2);
    std::memset(v + off, 128, r.w / 2);
  }
}

namespace {

constexpr u32 kMaxSide = 4096;

// Paints black every part of the outW x outH picture outside the n
// rectangles (the pictures about to be drawn), row by row: the covered
// parts are written once, by the scaler.
void FillBlackAround(u8* y, u32 yStride, u8* u, u8* v, u32 uvStride, u32 outW, u32 outH, const TZqLayoutRect* rects,
                     u32 n) {
  struct Span {
    u32 x0, x1;
  };
  Span spans[ZQ_LAYOUT_MAX_WINDOWS];
  for (u32 row = 0; row < outH; row += 2) {
    u32 count = 0;
    for (u32 i = 0; i < n; ++i) {
      if (row >= rects[i].y && row < rects[i].y + rects[i].h) spans[count++] = {rects[i].x, rects[i].x + rects[i].w};
    }
    std::sort(spans, spans + count, [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    u32 x = 0;
    for (u32 i = 0; i <= count; ++i) {
      const u32 end = i < count ? std::min(spans[i].x0, outW) : outW;
      if (end > x) {
        // Edges are even, so a gap of two luma rows is one chroma row.
        std::memset(y + static_cast<size_t>(row) * yStride + x, 16, end - x);
        if (row + 1 < outH) std::memset(y + static_cast<size_t>(row + 1) * yStride + x, 16, end - x);
        const size_t co = static_cast<size_t>(row / 2) * uvStride + x / 2;
        std::memset(u + co, 128, (end - x) / 2);
        std::memset(v + co, 128, (end - x) / 2);
      }
      if (i < count) x = std::max(x, std::min(spans[i].x1, outW));
    }
  }
}

class CImgMerge : public CImgUnit {
 public:
  l32 SetParam(const void* pOpenRecord) override {
    const TImgMergeOpen* o = static_cast<const TImgMergeOpen*>(pOpenRecord);
    if (o == nullptr || o->ptInputs == nullptr || o->u32InputNum == 0 || o->u32InputNum > ZQ_LAYOUT_MAX_WINDOWS) {
      return ZQ_ERR_IMG_PARAM;
    }
    if (o->u32Format != ZQ_YUV420) return ZQ_ERR_IMG_FORMAT;
    if (o->u32OutWidth < 2 || o->u32OutHeight < 2 || o->u32OutWidth > kMaxSide || o->u32OutHeight > kMaxSide ||
        (o->u32OutWidth & 1) || (o->u32OutHeight & 1)) {
      return ZQ_ERR_IMG_SIZE;
    }
    const TZqLayoutDesign* d = ZqFindLayout(o->u32LayoutCode);
    if (d == nullptr || o->u32InputNum > d->windows) return ZQ_ERR_IMG_LAYOUT;
    for (u32 i = 0; i < o->u32InputNum; ++i) {
      const TImgMergeInput& in = o->ptInputs[i];
      if (in.u32Width < 2 || in.u32Height < 2 || in.u32Width > kMaxSide || in.u32Height > kMaxSide) {
        return ZQ_ERR_IMG_SIZE;
      }
    }
    m_open = *o;
    m_inputs.assign(o->ptInputs, o->ptInputs + o->u32InputNum);
    m_open.ptInputs = nullptr;
    TZqLayoutRect windows[ZQ_LAYOUT_MAX_WINDOWS];
    const u32 count = ZqLayoutWindows(o->u32LayoutCode, o->u32OutWidth, o->u32OutHeight, o->u32InputNum, windows,
                                      ZQ_LAYOUT_MAX_WINDOWS);
    m_windows.assign(windows, windows + count);
    return 0;
  }

  l32 Process(void* pInput, void*) override {
    const TImgMergeProcess* p = static_cast<const TImgMergeProcess*>(pInput);
    if (p == nullptr || p->ptPictures == nullptr || p->pu8OutY == nullptr || p->u32OutYStride < m_open.u32OutWidth ||
        p->u32OutUVStride < m_open.u32OutWidth / 2) {
      return ZQ_ERR_IMG_PARAM;
    }
    const u32 outW = m_open.u32OutWidth, outH = m_open.u32OutHeight;
    const u32 ys = p->u32OutYStride, uvs = p->u32OutUVStride;
    u8* y = p->pu8OutY;
    u8* u = y + static_cast<size_t>(ys) * outH;
    u8* v = u + static_cast<size_t>(uvs) * (outH / 2);
    const u32 n = static_cast<u32>(std::min(m_inputs.size(), m_windows.size()));
    TZqLayoutRect rects[ZQ_LAYOUT_MAX_WINDOWS];
    for (u32 i = 0; i < n; ++i) {
      const TImgMergeInput& in = m_inputs[i];
      const TImgMergePicture& pic = p->ptPictures[i];
      if (pic.pu8Y == nullptr || pic.pu8U == nullptr || pic.pu8V == nullptr || pic.u32YStride < in.u32Width ||
          pic.u32UVStride < in.u32Width / 2) {
        return ZQ_ERR_IMG_PARAM;
      }
      rects[i] = m_open.u32Stretch ? m_windows[i]
                                   : FitInWindow(m_windows[i], in.u32Width, in.u32Height, in.u32AspectW,
                                                 in.u32AspectH);
    }
    FillBlackAround(y, ys, u, v, uvs, outW, outH, rects, n);
    for (u32 i = 0; i < n; ++i) {
      const TImgMergeInput& in = m_inputs[i];
      const TImgMergePicture& pic = p->ptPictures[i];
      const TZqLayoutRect& r = rects[i];
      const size_t yo = static_cast<size_t>(r.y) * ys + r.x;
      const size_t co = static_cast<size_t>(r.y / 2) * uvs + r.x / 2;
      const int sw = static_cast<int>(in.u32Width), sh = static_cast<int>(in.u32Height);
      const int dw = static_cast<int>(r.w), dh = static_cast<int>(r.h);
      const int sys = static_cast<int>(pic.u32YStride), suvs = static_cast<int>(pic.u32UVStride);
      // Reductions to less than half average the whole area each output
      // pixel covers: a two-tap filter would skip source pixels, and thin
      // lines and text strokes vanish. libyuv's box filter is that average
      // exactly where the ratio is a whole number (from half the size up it
      // takes its bilinear or fixed-ratio kernels instead).
      const bool enlarge = dw > sw || dh > sh;
      const bool reduceMuch = 2 * dw < sw || 2 * dh < sh;
      const bool wholeRatio = sw % dw == 0 && sh % dh == 0 && sw / dw == sh / dh;
      if (enlarge || (reduceMuch && !wholeRatio)) {
        if (LanczosScaleI420(pic.pu8Y, sys, pic.pu8U, pic.pu8V, suvs, sw, sh, y + yo, static_cast<int>(ys), u + co,
                             v + co, static_cast<int>(uvs), dw, dh)) {
          continue;
        }
      }
      const libyuv::FilterMode filter =
          m_open.u32Filter == 3 || reduceMuch ? libyuv::kFilterBox : libyuv::kFilterBilinear;
      const int ret = libyuv::I420Scale(pic.pu8Y, sys, pic.pu8U, suvs, pic.pu8V, suvs, sw, sh, y + yo,
                                        static_cast<int>(ys), u + co, static_cast<int>(uvs), v + co,
                                        static_cast<int>(uvs), dw, dh, filter);
      if (ret != 0) return ZQ_ERR_IMG_SCALE;
    }
    return 0;
  }

 private:
  TImgMergeOpen m_open{};
  std::vector<TImgMergeInput> m_inputs;
  std::vector<TZqLayoutRect> m_windows;
};

}  // namespace

std::unique_ptr<CImgUnit> MakeImgMerge() { return std::unique_ptr<CImgUnit>(new CImgMerge()); }

}  // namespace zqimg
