// Window rectangles of the composition layout codes. Pure functions: the
// image library composes by them, tools draw them, tests check them.
//
// Every layout lives on a square grid of g x g cells (a 16:9 output gives
// 16:9 cells):
//   - equal layouts (type 1 codes): all cells in row order; n windows fill
//     ceil(n/g) rows;
//   - one-large layouts (type 2 codes): window 1 covers b x b cells at the
//     top left; the small windows take the remaining cells in row order.
// A last row that is not full is centred horizontally, and rows left unused
// at the bottom are split above and below (the layout is centred
// vertically). Window edges are on even pixels; neighbouring windows share
// their edge, so windows never overlap and full rows leave no gap.
#ifndef ZQ_LAYOUT_H
#define ZQ_LAYOUT_H

#include "recordtransfer/rt_types.h"

#define ZQ_LAYOUT_MAX_WINDOWS 16

struct TZqLayoutRect {
  u32 x, y, w, h;
};

struct TZqLayoutDesign {
  u32 code;
  u32 windows;  // number of windows
  u32 grid;     // g
  u32 big;      // b (0 = equal windows)
};

// Every code of the layout-code table, type 1 first, then type 2 (20100 and
// 21306 are shared), then 20000.
inline const TZqLayoutDesign* ZqLayoutDesigns(u32* count) {
  static const TZqLayoutDesign kDesigns[] = {
      {20100, 1, 1, 0},  {20200, 2, 2, 0},  {20301, 3, 2, 0},  {20400, 4, 2, 0},  {20502, 5, 3, 0},
      {20600, 6, 3, 0},  {20701, 7, 3, 0},  {20801, 8, 3, 0},  {20900, 9, 3, 0},  {21006, 10, 4, 0},
      {21100, 11, 4, 0}, {21201, 12, 4, 0}, {21402, 14, 4, 0}, {21500, 15, 4, 0}, {21600, 16, 4, 0},
      {20304, 3, 3, 2},  {20401, 4, 4, 3},  {20500, 5, 3, 2},  {20603, 6, 3, 2},  {20706, 7, 4, 3},
      {20800, 8, 4, 3},  {20901, 9, 5, 4},  {21005, 10, 5, 4}, {21101, 11, 6, 5}, {21200, 12, 6, 5},
      {21306, 13, 4, 2}, {21400, 14, 5, 3}, {21501, 15, 5, 3}, {21601, 16, 5, 3},
      {20000, 16, 4, 0},  // unknown count: equal windows for up to 16 inputs
  };
  *count = sizeof(kDesigns) / sizeof(kDesigns[0]);
  return kDesigns;
}

inline const TZqLayoutDesign* ZqFindLayout(u32 code) {
  u32 count = 0;
  const TZqLayoutDesign* d = ZqLayoutDesigns(&count);
  for (u32 i = 0; i < count; ++i) {
    if (d[i].code == code) return &d[i];
  }
  return nullptr;
}

// Window rectangles of `code` for an output of outW x outH, in window order
// (window 1 first). dwUsed is the number of windows that get a picture: it
// decides which rows are filled (and so the centring); 0 means all windows.
// Returns the number of rectangles written (0 for an unknown code). Code
// 20000 takes the equal design with the grid sized for dwUsed.
inline u32 ZqLayoutWindows(u32 code, u32 outW, u32 outH, u32 dwUsed, TZqLayoutRect* rects, u32 maxRects) {
  const TZqLayoutDesign* d = ZqFindLayout(code);
  if (d == nullptr || rects == nullptr) return 0;
  u32 n = (dwUsed == 0 || dwUsed > d->windows) ? d->windows : dwUsed;
  u32 g = d->grid;
  const u32 b = d->big;
  if (code == 20000) {
    g = 1;
    while (g * g < n) ++g;
  }
  if (n > maxRects) n = maxRects;

  // Positions in half cells, so centred rows can sit between cells.
  struct Half {
    u32 x, y, w, h;
  } half[ZQ_LAYOUT_MAX_WINDOWS];
  u32 k = 0;
  if (b > 0 && k < n) half[k++] = {0, 0, 2 * b, 2 * b};
  // Small cells in row order.
  u32 lastRow = 0;
  for (u32 row = 0; row < g && k < n; ++row) {
    u32 first = k;
    for (u32 col = 0; col < g && k < n; ++col) {
      if (row < b && col < b) continue;
      half[k++] = {2 * col, 2 * row, 2, 2};
    }
    if (k > first) lastRow = row;
    // A partly filled full-width row is centred.
    const u32 inRow = k - first;
    const u32 rowCells = row < b ? g - b : g;
    if (row >= b && inRow > 0 && inRow < rowCells) {
      for (u32 i = first; i < k; ++i) half[i].x += rowCells - inRow;
    }
  }
  u32 usedRows = (k > (b > 0 ? 1u : 0u)) ? lastRow + 1 : 0;
  if (usedRows < b) usedRows = b;
  const u32 shiftY = g - usedRows;  // half cells: centres the used rows
  for (u32 i = 0; i < k; ++i) half[i].y += shiftY;

  // Half-cell lines to even pixels.
  auto px = [](u32 h, u32 total, u32 g2) { return static_cast<u32>((static_cast<u64>(h) * total / g2) & ~1ull); };
  for (u32 i = 0; i < k; ++i) {
    const u32 x0 = px(half[i].x, outW, 2 * g), x1 = px(half[i].x + half[i].w, outW, 2 * g);
    const u32 y0 = px(half[i].y, outH, 2 * g), y1 = px(half[i].y + half[i].h, outH, 2 * g);
    rects[i] = {x0, y0, x1 - x0, y1 - y0};
  }
  return k;
}

#endif  // ZQ_LAYOUT_H
