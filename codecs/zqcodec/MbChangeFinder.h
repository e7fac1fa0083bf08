// Finds the macroblocks of an I420 picture whose pixels equal those of the
// previous picture it was given, by comparing 16x16 luma blocks and their
// 8x8 chroma blocks with a copy it keeps. Exact equality only: a composer
// that re-draws an unchanged window gives the same bytes, a camera's noise
// never does.
#ifndef ZQCODEC_MBCHANGEFINDER_H
#define ZQCODEC_MBCHANGEFINDER_H

#include <vector>

#include "zq_video_api.h"

namespace zqcodec {

class CMbChangeFinder {
 public:
  // width and height even.
  CMbChangeFinder(u32 width, u32 height);
  u32 Cols() const { return m_cols; }
  u32 Rows() const { return m_rows; }
  // One picture (planes at the given strides): writes 1 (unchanged since the
  // previous picture) or 0 per macroblock into unchanged (Cols() x Rows()
  // bytes, raster order); the first picture is changed everywhere. Keeps the
  // picture for the next call. Returns the number of unchanged macroblocks.
  u32 Next(const u8* y, u32 yStride, const u8* u, const u8* v, u32 uvStride, u8* unchanged);

 private:
  bool SameBlock(const u8* src, u32 srcStride, const std::vector<u8>& prev, u32 prevStride, u32 x, u32 y, u32 w,
                 u32 h) const;
  void CopyBlock(const u8* src, u32 srcStride, std::vector<u8>* prev, u32 prevStride, u32 x, u32 y, u32 w,
                 u32 h) const;

  u32 m_width, m_height, m_cols, m_rows;
  bool m_bHavePrevious = false;
  std::vector<u8> m_prevY, m_prevU, m_prevV;  // the previous picture, packed (stride = width, width / 2)
};

}  // namespace zqcodec

#endif  // ZQCODEC_MBCHANGEFINDER_H
