#include "LanczosScaler.h"

#include <memory>
#include <mutex>
#include <vector>

#include <libyuv/planar_functions.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace zqimg {

namespace {

struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// swscale's vector code may write a little past the end of a row, so it
// scales into this padded picture and the rows are then copied into place
// (into a composed picture the overrun would land in the next window).
struct TScaler {
  SwsPtr ctx;
  std::vector<u8> buf;
  int yStride = 0, uvStride = 0;
};

struct TIdle {
  int sw, sh, dw, dh;
  TScaler s;
};

constexpr int kPad = 64;

// Contexts not in use. A handful of window sizes is in use at a time; the
// bound only keeps a long run of layout changes from piling them up.
constexpr size_t kMaxIdle = 32;
std::mutex g_mtxIdle;
std::vector<TIdle>* g_pIdle = new std::vector<TIdle>;  // never freed: used until the process ends

TScaler Take(int sw, int sh, int dw, int dh) {
  {
    std::lock_guard<std::mutex> lock(g_mtxIdle);
    for (auto it = g_pIdle->begin(); it != g_pIdle->end(); ++it) {
      if (it->sw == sw && it->sh == sh && it->dw == dw && it->dh == dh) {
        TScaler s = std::move(it->s);
        g_pIdle->erase(it);
        return s;
      }
    }
  }
  TScaler s;
  s.ctx.reset(sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, dw, dh, AV_PIX_FMT_YUV420P, SWS_LANCZOS, nullptr, nullptr,
                             nullptr));
  if (!s.ctx) return s;
  s.yStride = (dw + kPad - 1) / kPad * kPad + kPad;
  s.uvStride = s.yStride / 2;
  s.buf.resize(static_cast<size_t>(s.yStride) * dh * 3 / 2 + kPad * 4);
  return s;
}

void GiveBack(int sw, int sh, int dw, int dh, TScaler s) {
  std::lock_guard<std::mutex> lock(g_mtxIdle);
  if (g_pIdle->size() >= kMaxIdle) g_pIdle->erase(g_pIdle->begin());
  g_pIdle->push_back(TIdle{sw, sh, dw, dh, std::move(s)});
}

}  // namespace

bool LanczosScaleI420(const u8* srcY, int srcYStride, const u8* srcU, const u8* srcV, int srcUVStride, int sw, int sh,
                 u8* dstY, int dstYStride, u8* dstU, u8* dstV, int dstUVStride, int dw, int dh) {
  TScaler s = Take(sw, sh, dw, dh);
  if (!s.ctx) return false;
  u8* ty = s.buf.data();
  u8* tu = ty + static_cast<size_t>(s.yStride) * dh;
  u8* tv = tu + static_cast<size_t>(s.uvStride) * (dh / 2) + kPad;
  const u8* const src[4] = {srcY, srcU, srcV, nullptr};
  const int srcStride[4] = {srcYStride, srcUVStride, srcUVStride, 0};
  u8* const tmp[4] = {ty, tu, tv, nullptr};
  const int tmpStride[4] = {s.yStride, s.uvStride, s.uvStride, 0};
  const bool ok = sws_scale(s.ctx.get(), src, srcStride, 0, sh, tmp, tmpStride) == dh;
  if (ok) {
    libyuv::I420Copy(ty, s.yStride, tu, s.uvStride, tv, s.uvStride, dstY, dstYStride, dstU, dstUVStride, dstV,
                     dstUVStride, dw, dh);
  }
  GiveBack(sw, sh, dw, dh, std::move(s));
  return ok;
}

}  // namespace zqimg
