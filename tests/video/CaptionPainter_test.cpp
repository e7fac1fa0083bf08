// Captions drawn on a window: a dark band along its bottom of at most 8 % of
// its height holding the name's glyphs, nothing changed outside the band,
// any script drawn with real glyphs (not missing-glyph boxes).
#include "video/CaptionPainter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/TestDir.h"
#include "video/VidCompTool.h"
#include "zq_layout.h"

namespace {

// The picture is 960x540 in a 4:2:0 layout: a luma plane of kW*kH bytes, then two chroma planes of
// a quarter of that each, 777600 bytes in all. Every byte starts at kGrey, so any sample the
// painter touches shows up. kWin lies wholly inside the picture, which leaves room on all sides
// for stray writes to be seen.
constexpr u32 kW = 960, kH = 540;
constexpr u8 kGrey = 128;
const TCaptionRect kWin = {96, 60, 640, 400};

struct Picture {
  std::vector<u8> data = std::vector<u8>(kW * kH * 3 / 2, kGrey);
  // Reads luma only; a luma row is kW bytes long.
  u8 Y(u32 x, u32 y) const { return data[y * kW + x]; }
};

struct Drawn {
  Picture pic;
  bool painted = false;
  u32 missing = 0;
};

// Each call paints into a new grey picture and reads LastMissingGlyphs straight after Paint, so
// the count belongs to this name and not an earlier one.
Drawn Draw(CCaptionPainter& painter, const std::string& name, const TCaptionRect& win = kWin) {
  Drawn d;
  d.painted = painter.Paint(d.pic.data.data(), kW, kH, win, name);
  d.missing = painter.LastMissingGlyphs();
  return d;
}

// Half-open on both axes: the pixel at x0 + w is already outside.
bool InRect(u32 x, u32 y, u32 x0, u32 y0, u32 w, u32 h) { return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h; }

// Samples outside the band of win that differ from the grey picture (all planes).
u32 ChangedOutsideBand(const Picture& p, const TCaptionRect& win) {
  // The band is the last BandHeight rows of the window. For kWin (400 rows) that is at most 32
  // rows, since 8 % of 400 is 32.
  const u32 band = CCaptionPainter::BandHeight(win.dwHeight);
  const u32 by = win.dwY + win.dwHeight - band;
  u32 n = 0;
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x)
      if (!InRect(x, y, win.dwX, by, win.dwWidth, band) && p.Y(x, y) != kGrey) ++n;
  // A chroma sample at (x, y) covers luma pixels 2x..2x+1 and 2y..2y+1, and is judged by its
  // top-left luma pixel. U starts at kW*kH and V kW*kH/4 bytes after it. A chroma row is kW/2
  // bytes.
  const u8* u = p.data.data() + kW * kH;
  for (u32 y = 0; y < kH / 2; ++y)
    for (u32 x = 0; x < kW / 2; ++x)
      if (!InRect(2 * x, 2 * y, win.dwX, by, win.dwWidth, band) && (u[y * kW / 2 + x] != kGrey ||
                                                                      u[kW * kH / 4 + y * kW / 2 + x] != kGrey))
        ++n;
  return n;
}

// Text pixels (bright) in the band, their mean column, and the band's darkened pixels.
struct BandStats {
  // bright counts luma above 200 (text), dark counts luma below 88 (kGrey - 40), and pixels is the
  // band's area.
  u32 bright = 0, dark = 0, pixels = 0;
  double meanX = 0;  // relative to the window, 0..1
  u32 maxX = 0;
};

BandStats Band(const Picture& p, const TCaptionRect& win) {
  BandStats s;
  const u32 band = CCaptionPainter::BandHeight(win.dwHeight);
  for (u32 y = win.dwY + win.dwHeight - band; y < win.dwY + win.dwHeight; ++y)
    for (u32 x = win.dwX; x < win.dwX + win.dwWidth; ++x) {
      ++s.pixels;
      if (p.Y(x, y) > 200) {
        ++s.bright;
        // Columns are summed as fractions of the window width and averaged over the bright pixels
        // below. meanX stays 0 when nothing is bright.
        s.meanX += static_cast<double>(x - win.dwX) / win.dwWidth;
        s.maxX = std::max(s.maxX, x - win.dwX);
      }
      if (p.Y(x, y) < kGrey - 40) ++s.dark;
    }
  if (s.bright != 0) s.meanX /= s.bright;
  return s;
}

u32 Differing(const Picture& a, const Picture& b) {
  u32 n = 0;
  // Compares every byte of all three planes; both pictures come from Picture, so their sizes
  // match.
  for (size_t i = 0; i < a.data.size(); ++i) n += a.data[i] != b.data[i];
  return n;
}

TEST(CaptionPainter, TheBandNeverTakesMoreThanEightPercentOfTheWindow) {
  for (u32 h = 0; h <= 2160; ++h) {
    const u32 band = CCaptionPainter::BandHeight(h);
    // band*100 <= h*8 keeps the integer check exact. An even band keeps whole chroma rows inside
    // it.
    ASSERT_LE(band * 100, h * 8) << h;
    ASSERT_EQ(band % 2, 0u) << h;
    // The h >= 200 guard keeps h*8 - 200 from wrapping below zero in unsigned arithmetic. For h =
    // 400 the band must be at least 30 rows, so with the even rule it is 30 or 32.
    if (h >= 200) ASSERT_GE(band * 100, h * 8 - 200) << h;  // and not much less
  }
}

TEST(CaptionPainter, NamesInAnyScriptAreDrawnInADarkBandAlongTheBottom) {
  struct Case {
    const char* what;
    std::string name;
    bool rightToLeft;
  };
  const Case kCases[] = {
      {"latin", "Zo\xC3\xAB", false},
      {"chinese", "\xE7\x8E\x8B\xE8\x8A\xB3", false},
      {"arabic", "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF", true},
  };
  // One painter serves every case, so nothing left from an earlier Paint may change a later
  // picture.
  CCaptionPainter painter;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Drawn d = Draw(painter, c.name);
    ASSERT_TRUE(d.painted);
    EXPECT_EQ(d.missing, 0u) << "a glyph is drawn as the missing-glyph box";
    EXPECT_EQ(ChangedOutsideBand(d.pic, kWin), 0u);
    const BandStats s = Band(d.pic, kWin);
    EXPECT_GT(s.bright, 20u);
    // More than half of the band's pixels must be darker than 88, not just the gaps between
    // glyphs.
    EXPECT_GT(s.dark, s.pixels / 2) << "the band is not darkened";
    // Left-to-right text starts at the left, right-to-left text at the right.
    if (c.rightToLeft) {
      EXPECT_GT(s.meanX, 0.5);
    } else {
      EXPECT_LT(s.meanX, 0.5);
    }
  }
}

TEST(CaptionPainter, ChineseIsDrawnWithGlyphsNotMissingGlyphBoxes) {
  CCaptionPainter painter;
  // Two characters of a private-use plane no font has: the boxes to compare with.
  const Drawn boxes = Draw(painter, "\xF4\x8F\xBF\xBD\xF4\x8F\xBF\xBC");
  ASSERT_TRUE(boxes.painted);
  ASSERT_EQ(boxes.missing, 2u);
  const Drawn chinese = Draw(painter, "\xE7\x8E\x8B\xE8\x8A\xB3");
  ASSERT_TRUE(chinese.painted);
  EXPECT_EQ(chinese.missing, 0u);
  // The two pictures must differ in more than 40 bytes, so the glyphs are not boxes of the same
  // size.
  EXPECT_GT(Differing(boxes.pic, chinese.pic), 40u);
  EXPECT_GT(Band(chinese.pic, kWin).bright, 20u);
}

TEST(CaptionPainter, ALongNameIsCutWithAnEllipsisInsideTheWindow) {
  CCaptionPainter painter;
  // 300 wide letters cannot fit in the 640-pixel window, so the painter has to cut the name.
  const std::string longName(300, 'W');
  const Drawn d = Draw(painter, longName);
  ASSERT_TRUE(d.painted);
  EXPECT_EQ(d.missing, 0u);
  EXPECT_EQ(ChangedOutsideBand(d.pic, kWin), 0u);
  const BandStats s = Band(d.pic, kWin);
  // The rightmost text pixel stays a quarter band height from the window's right edge, and still
  // lies past 3/4 of its width (480 pixels).
  EXPECT_LT(s.maxX, kWin.dwWidth - CCaptionPainter::BandHeight(kWin.dwHeight) / 4);
  EXPECT_GT(s.maxX, kWin.dwWidth * 3 / 4) << "the name fills the window's width";
  // What is drawn is the name's beginning and an ellipsis.
  bool found = false;
  // Prefixes of 1 to 59 letters plus the ellipsis are each painted again. One of them must match
  // the long-name picture byte for byte.
  for (size_t keep = 1; keep < 60 && !found; ++keep)
    found = Differing(d.pic, Draw(painter, longName.substr(0, keep) + "\xE2\x80\xA6").pic) == 0;
  EXPECT_TRUE(found);
}

TEST(CaptionPainter, TooLowAWindowOrNoFontDrawsNothing) {
  TestDir dir;
  // This config names only a cache directory, so the painter built on it has no font. Paint then
  // returns false and leaves the picture grey.
  std::ofstream(dir.File("fonts.conf")) << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << dir.Path()
                                        << "</cachedir></fontconfig>\n";
  CCaptionPainter noFonts(dir.File("fonts.conf"));
  const Drawn none = Draw(noFonts, "Zo\xC3\xAB");
  EXPECT_FALSE(none.painted);
  EXPECT_EQ(Differing(none.pic, Picture()), 0u);

  CCaptionPainter painter;
  // A 99-row window allows a band of at most 6 rows (8 % of 99 is 7.92, rounded down to an even
  // number).
  const Drawn low = Draw(painter, "Zo\xC3\xAB", {0, 0, 320, 99});
  EXPECT_FALSE(low.painted);
  EXPECT_EQ(Differing(low.pic, Picture()), 0u);
}

TEST(CaptionPainter, OnlyWindowsShowingANamedPortGetACaption) {
  CCaptionPainter painter;
  // SetNames is indexed by port number.
  painter.SetNames({"", "", "", "Ann"});  // port 3 only
  const u32 code = SelectMergeLayoutCode(1, 2, nullptr);
  TZqLayoutRect r[ZQ_LAYOUT_MAX_WINDOWS];
  // The layout code is turned into exactly two window rectangles of the 960x540 picture. Their
  // positions give the bands checked below.
  ASSERT_EQ(ZqLayoutWindows(code, kW, kH, 2, r, ZQ_LAYOUT_MAX_WINDOWS), 2u);
  const TCaptionRect win0 = {r[0].x, r[0].y, r[0].w, r[0].h};
  const TCaptionRect win1 = {r[1].x, r[1].y, r[1].w, r[1].h};
  struct Case {
    const char* what;
    // ports[i] is the port shown in window i.
    u32 ports[2];
    int captioned;  // window with the caption, -1 none
  };
  const Case kCases[] = {
      {"port 3 in window 0", {3, 5}, 0},
      {"port 3 in window 1", {5, 3}, 1},
      {"no picture in the window of port 3", {5, CCaptionPainter::kNoPort}, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Picture p;
    // The arguments are the picture, its size, the layout code, the window count, then the port of
    // each window and how many ports there are.
    painter.PaintWindows(p.data.data(), kW, kH, code, 2, c.ports, 2);
    if (c.captioned < 0) {
      EXPECT_EQ(Differing(p, Picture()), 0u);
      continue;
    }
    const TCaptionRect& on = c.captioned == 0 ? win0 : win1;
    EXPECT_EQ(ChangedOutsideBand(p, on), 0u);
    EXPECT_GT(Band(p, on).bright, 10u);
  }
}

}  // namespace
