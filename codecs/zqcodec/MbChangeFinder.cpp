/*
 * Marks each 16x16 macroblock of an I420 picture unchanged when its luma block and both 8x8 chroma
 * blocks match, byte for byte, the copy it keeps from earlier pictures. Next walks the macroblocks
 * in raster order and compares them against m_prevY, m_prevU and m_prevV. It copies only the
 * differing blocks, so the copy equals the latest picture after each call. Edge macroblocks are
 * clipped to the picture size.
 */
#include "MbChangeFinder.h"

#include <algorithm>
#include <cstring>

namespace zqcodec {

namespace {

// Rows of a block equal; whole blocks take the fixed sizes, which the
// compiler turns into a few word compares instead of a library call.
bool SameRow(const u8* a, const u8* b, u32 w) {
  if (w == 16) return std::memcmp(a, b, 16) == 0;
  if (w == 8) return std::memcmp(a, b, 8) == 0;
  return std::memcmp(a, b, w) == 0;
}

void CopyRow(u8* dst, const u8* src, u32 w) {
  if (w == 16) {
    std::memcpy(dst, src, 16);
  } else if (w == 8) {
    std::memcpy(dst, src, 8);
  } else {
    std::memcpy(dst, src, w);
  }
}

}  // namespace

// Columns and rows round up. For example, 1920x1080 gives 120 x 68 macroblocks, and the last row
// is only 8 luma lines high.
CMbChangeFinder::CMbChangeFinder(u32 width, u32 height)
    : m_width(width),
      m_height(height),
      m_cols((width + 15) / 16),
      m_rows((height + 15) / 16),
      m_prevY(static_cast<size_t>(width) * height),
      m_prevU(static_cast<size_t>(width / 2) * (height / 2)),
      m_prevV(static_cast<size_t>(width / 2) * (height / 2)) {}

// The previous planes are packed, so prevStride is the plane width, while src may use any stride.
bool CMbChangeFinder::SameBlock(const u8* src, u32 srcStride, const std::vector<u8>& prev, u32 prevStride, u32 x,
                                u32 y, u32 w, u32 h) const {
  for (u32 r = y; r < y + h; ++r) {
    if (!SameRow(src + static_cast<size_t>(r) * srcStride + x, prev.data() + static_cast<size_t>(r) * prevStride + x, w)) {
      return false;
    }
  }
  return true;
}

void CMbChangeFinder::CopyBlock(const u8* src, u32 srcStride, std::vector<u8>* prev, u32 prevStride, u32 x, u32 y,
                                u32 w, u32 h) const {
  for (u32 r = y; r < y + h; ++r) {
    CopyRow(prev->data() + static_cast<size_t>(r) * prevStride + x, src + static_cast<size_t>(r) * srcStride + x, w);
  }
}

u32 CMbChangeFinder::Next(const u8* y, u32 yStride, const u8* u, const u8* v, u32 uvStride, u8* unchanged) {
  const u32 cw = m_width / 2, ch = m_height / 2;
  u32 count = 0;
  for (u32 row = 0; row < m_rows; ++row) {
    // The chroma plane is half height, so at 1080 lines the last row has cy 536 and chh min(8, 540
    // - 536) = 4.
    const u32 py = row * 16, ph = std::min<u32>(16, m_height - py);
    const u32 cy = row * 8, chh = std::min<u32>(8, ch - cy);
    for (u32 col = 0; col < m_cols; ++col) {
      const u32 px = col * 16, pw = std::min<u32>(16, m_width - px);
      const u32 cx = col * 8, cww = std::min<u32>(8, cw - cx);
      // On the first picture m_bHavePrevious is false, so every block counts as changed and is
      // copied. Chroma is compared only when luma already matched.
      const bool same = m_bHavePrevious && SameBlock(y, yStride, m_prevY, m_width, px, py, pw, ph) &&
                        SameBlock(u, uvStride, m_prevU, cw, cx, cy, cww, chh) &&
                        SameBlock(v, uvStride, m_prevV, cw, cx, cy, cww, chh);
      unchanged[row * m_cols + col] = same ? 1 : 0;
      if (same) {
        ++count;
        continue;
      }
      // Only what changed needs keeping: the rest of the copy already holds it.
      CopyBlock(y, yStride, &m_prevY, m_width, px, py, pw, ph);
      CopyBlock(u, uvStride, &m_prevU, cw, cx, cy, cww, chh);
      CopyBlock(v, uvStride, &m_prevV, cw, cx, cy, cww, chh);
    }
  }
  // Set only after the whole picture is stored, so the next call compares against a complete copy.
  m_bHavePrevious = true;
  return count;
}

}  // namespace zqcodec
