/*
 * Paints participant names as captions into an I420 picture: a darkened band at the bottom of each
 * layout window, with the name in light text. PaintWindows pairs the layout's windows with ports,
 * takes each port's name (set by SetNames under m_mtxNames) and calls Paint, which sizes the band,
 * fetches a coverage mask from MaskFor and blends luma and chroma. MaskFor caches masks by width,
 * band height and name and builds them with Render. Render takes a font from FontFor (fontconfig
 * and FreeType, set up on first use), shapes the text with HarfBuzz and shortens it with an
 * ellipsis when needed. Every set-up failure sets m_bNoFont, after which FontFor returns no font
 * and PaintWindows paints nothing.
 */
#include "video/CaptionPainter.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>

#include "base/CodecWrapperLog.h"
#include "zq_layout.h"

namespace {

// Luma of the text and the share of the picture the band lets through.
constexpr int kTextY = 235;
// Limited-range video levels: 16 is black luma and 128 is colourless chroma.
constexpr int kBlackY = 16;
constexpr int kNeutralC = 128;
constexpr int kBandKeepPercent = 45;
// Glyph height as a share of the band, and the side margins.
constexpr u32 kTextPercentOfBand = 70;
// When the cache reaches this size it is emptied whole, not pruned.
constexpr size_t kMaxCachedMasks = 64;
const char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// Offsets of the starts of the UTF-8 characters of a (valid) text.
std::vector<size_t> CharStarts(const std::string& s) {
  // Every byte not of the form 10xxxxxx starts a character: "aé" (61 C3 A9) gives {0, 1}.
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// Let unique_ptr release HarfBuzz buffers and fonts.
struct HbBufferDeleter {
  void operator()(hb_buffer_t* p) const { hb_buffer_destroy(p); }
};
struct HbFontDeleter {
  void operator()(hb_font_t* p) const { hb_font_destroy(p); }
};
using HbBuffer = std::unique_ptr<hb_buffer_t, HbBufferDeleter>;
using HbFont = std::unique_ptr<hb_font_t, HbFontDeleter>;

}  // namespace

// Owns one FreeType face; the destructor frees it, so it must run before the library is freed.
struct CCaptionPainter::TFont {
  FT_Face face = nullptr;  // owned
  ~TFont() {
    if (face != nullptr) FT_Done_Face(face);
  }
};

CCaptionPainter::CCaptionPainter(const std::string& strFontConfigFile) : m_strFontConfigFile(strFontConfigFile) {}

CCaptionPainter::~CCaptionPainter() {
  m_mapFonts.clear();  // faces before their library
  if (m_pFtLibrary != nullptr) FT_Done_FreeType(static_cast<FT_Library>(m_pFtLibrary));
  if (m_pFcConfig != nullptr) FcConfigDestroy(static_cast<FcConfig*>(m_pFcConfig));
}

// kBandPercent of the window height, rounded down to even so chroma rows pair up (75 becomes 74);
// below kMinBandHeight the result is 0, meaning no caption.
u32 CCaptionPainter::BandHeight(u32 dwWinHeight) {
  const u32 h = (dwWinHeight * kBandPercent / 100) & ~1u;
  return h < kMinBandHeight ? 0 : h;
}

CCaptionPainter::TFont* CCaptionPainter::FontFor(const std::string& strName) {
  // The libraries are set up on the first call only; m_bInitTried stops retries after a failure.
  if (!m_bInitTried) {
    m_bInitTried = true;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
      LOG_ERROR("[Rec]Captions off: FreeType did not start.\n");
      m_bNoFont = true;
      return nullptr;
    }
    m_pFtLibrary = lib;
    FcConfig* cfg = nullptr;
    if (m_strFontConfigFile.empty()) {
      // An empty file name loads the default fontconfig set-up.
      cfg = FcInitLoadConfigAndFonts();
    } else {
      cfg = FcConfigCreate();
      if (cfg != nullptr && (!FcConfigParseAndLoad(cfg, reinterpret_cast<const FcChar8*>(m_strFontConfigFile.c_str()),
                                                   FcTrue) ||
                             !FcConfigBuildFonts(cfg))) {
        // A file that does not parse, or fonts that do not build, count as no set-up at all.
        FcConfigDestroy(cfg);
        cfg = nullptr;
      }
    }
    if (cfg == nullptr) {
      LOG_ERROR("[Rec]Captions off: fontconfig could not be set up.\n");
      m_bNoFont = true;
      return nullptr;
    }
    m_pFcConfig = cfg;
  }
  if (m_bNoFont) return nullptr;
  FcConfig* cfg = static_cast<FcConfig*>(m_pFcConfig);

  // The first font of the sans-serif list that has every character of the
  // name; else the first one (it draws what it has, boxes for the rest).
  FcCharSet* chars = FcCharSetCreate();
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  const std::vector<size_t> starts = CharStarts(strName);
  for (size_t i = 0; i < starts.size(); ++i) {
    FcChar32 cp = 0;
    // A character's byte length runs to the next start, or to the end of the string.
    const size_t len = (i + 1 < starts.size() ? starts[i + 1] : strName.size()) - starts[i];
    if (FcUtf8ToUcs4(reinterpret_cast<const FcChar8*>(strName.data() + starts[i]), &cp, static_cast<int>(len)) > 0)
      FcCharSetAddChar(chars, cp);
  }
  FcPatternAddCharSet(pat, FC_CHARSET, chars);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(cfg, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcFontSet* set = FcFontSort(cfg, pat, FcFalse, nullptr, &res);
  std::string file;
  int index = 0;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* f = nullptr;
      FcCharSet* has = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &f) != FcResultMatch) continue;
      const bool covers = FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
                          FcCharSetIsSubset(chars, has);
      // The first usable font is kept as a fallback and is replaced by the first one that covers
      // the name, which ends the search.
      if (file.empty() || covers) {
        file = reinterpret_cast<const char*>(f);
        // The face index selects a font inside a collection file.
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      }
      if (covers) break;
    }
    FcFontSetDestroy(set);
  }
  FcPatternDestroy(pat);
  FcCharSetDestroy(chars);
  if (file.empty()) {
    LOG_ERROR("[Rec]Captions off: no font found.\n");
    m_bNoFont = true;
    return nullptr;
  }
  // Faces are cached by file and index, so names that resolve to one font share a face.
  const std::string key = file + "#" + std::to_string(index);
  auto it = m_mapFonts.find(key);
  if (it != m_mapFonts.end()) return it->second.get();
  auto font = std::make_unique<TFont>();
  // One face that fails to open turns all captions off through m_bNoFont.
  if (FT_New_Face(static_cast<FT_Library>(m_pFtLibrary), file.c_str(), index, &font->face) != 0) {
    LOG_ERROR("[Rec]Font %s cannot be opened; captions off.\n", file.c_str());
    font->face = nullptr;
    m_bNoFont = true;
    return nullptr;
  }
  TFont* p = font.get();
  m_mapFonts[key] = std::move(font);
  return p;
}

// Glyphs are sized to 70% of the band, with a margin of a quarter band on each side: a band of 40
// gives 28 px text and 10 px margins, so the text has the width minus 20.
bool CCaptionPainter::Render(const std::string& strName, TMask* ptMask) {
  TFont* font = FontFor(strName);
  if (font == nullptr) return false;
  FT_Face face = font->face;
  const u32 band = ptMask->dwHeight;
  const u32 px = std::max<u32>(1, band * kTextPercentOfBand / 100);
  if (FT_Set_Pixel_Sizes(face, 0, px) != 0) return false;
  // The HarfBuzz font references the FreeType face, which is already set to px.
  HbFont hbFont(hb_ft_font_create_referenced(face));
  const int margin = static_cast<int>(band / 4);
  const int room = static_cast<int>(ptMask->dwWidth) - 2 * margin;
  if (room <= 0) return false;

  struct Shaped {
    HbBuffer buf;
    int width = 0;  // pixels
  };
  auto shape = [&](const std::string& text) {
    Shaped s;
    s.buf.reset(hb_buffer_create());
    hb_buffer_add_utf8(s.buf.get(), text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(s.buf.get());
    hb_shape(hbFont.get(), s.buf.get(), nullptr, 0);
    unsigned n = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(s.buf.get(), &n);
    hb_position_t adv = 0;
    for (unsigned i = 0; i < n; ++i) adv += pos[i].x_advance;
    // Advances are in 1/64 pixel and rounded up: 1000 gives (1000 + 63) / 64 = 16 px.
    s.width = static_cast<int>((adv + 63) / 64);
    return s;
  };

  Shaped shaped = shape(strName);
  if (shaped.width > room) {
    // Keep as many leading characters as fit with the ellipsis.
    const std::vector<size_t> starts = CharStarts(strName);
    // Tries ever fewer leading characters, dropping the last one first and going down to the
    // ellipsis alone.
    for (size_t keep = starts.size(); keep-- > 0;) {
      shaped = shape(strName.substr(0, starts[keep]) + kEllipsis);
      if (shaped.width <= room) break;
    }
    // Fails when even the ellipsis alone is too wide.
    if (shaped.width > room) return false;
  }

  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(shaped.buf.get(), &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(shaped.buf.get(), &n);
  // Glyph id 0 is the font's missing-glyph box; the count is only logged.
  m_dwLastMissing = 0;
  for (unsigned i = 0; i < n; ++i)
    if (info[i].codepoint == 0) ++m_dwLastMissing;
  if (m_dwLastMissing != 0)
    LOG_WARN("[Rec]Caption font %s lacks %u glyph(s) of a name.\n", face->family_name, m_dwLastMissing);

  // Right-to-left text starts at the right margin.
  const bool rtl = hb_buffer_get_direction(shaped.buf.get()) == HB_DIRECTION_RTL;
  const int startX = rtl ? static_cast<int>(ptMask->dwWidth) - margin - shaped.width : margin;
  const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
  const int descent = static_cast<int>(-face->size->metrics.descender >> 6);
  // Centres ascent plus descent in the band: band 40, ascent 22, descent 6 gives (40 - 28) / 2 +
  // 22 = 28.
  const int baseline = (static_cast<int>(band) - (ascent + descent)) / 2 + ascent;

  ptMask->abyCoverage.assign(static_cast<size_t>(ptMask->dwWidth) * band, 0);
  hb_position_t penX = 0;
  hb_position_t penY = 0;
  // The pen moves by HarfBuzz advances in 1/64 pixel, and each glyph's offset is added on top;
  // rows and columns outside the band are dropped.
  for (unsigned i = 0; i < n; ++i) {
    if (FT_Load_Glyph(face, info[i].codepoint, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      const int x0 = startX + static_cast<int>((penX + pos[i].x_offset) >> 6) + face->glyph->bitmap_left;
      const int y0 = baseline - static_cast<int>((penY + pos[i].y_offset) >> 6) - face->glyph->bitmap_top;
      for (unsigned r = 0; r < bm.rows; ++r) {
        const int y = y0 + static_cast<int>(r);
        if (y < 0 || y >= static_cast<int>(band)) continue;
        for (unsigned c = 0; c < bm.width; ++c) {
          const int x = x0 + static_cast<int>(c);
          // The side margins stay clear, so the text never reaches the window's edge.
          if (x < margin || x >= static_cast<int>(ptMask->dwWidth) - margin) continue;
          u8& dst = ptMask->abyCoverage[static_cast<size_t>(y) * ptMask->dwWidth + x];
          // Taking the maximum keeps full coverage where glyphs overlap.
          dst = std::max(dst, bm.buffer[r * bm.pitch + c]);
        }
      }
    }
    penX += pos[i].x_advance;
    penY += pos[i].y_advance;
  }
  return true;
}

// Masks are keyed by size as well as name, so one name shown in windows of different sizes gets a
// mask for each.
const CCaptionPainter::TMask* CCaptionPainter::MaskFor(const std::string& strName, u32 dwWidth, u32 dwBandHeight) {
  const std::string key = std::to_string(dwWidth) + "x" + std::to_string(dwBandHeight) + ":" + strName;
  auto it = m_mapMasks.find(key);
  // A failed render stays cached as an empty mask and returns nullptr without another try.
  if (it != m_mapMasks.end()) return it->second.abyCoverage.empty() ? nullptr : &it->second;
  // Clearing destroys every mask, so a returned pointer is good only until the next call to
  // MaskFor.
  if (m_mapMasks.size() >= kMaxCachedMasks) m_mapMasks.clear();
  TMask& mask = m_mapMasks[key];
  mask.dwWidth = dwWidth;
  mask.dwHeight = dwBandHeight;
  if (!Render(strName, &mask)) mask.abyCoverage.clear();  // remembered: not tried again
  return mask.abyCoverage.empty() ? nullptr : &mask;
}

// The rectangle is clipped to the picture, and the band sits at its bottom.
bool CCaptionPainter::Paint(u8* pbyI420, u32 dwPicWidth, u32 dwPicHeight, const TCaptionRect& tRect,
                            const std::string& strName) {
  if (pbyI420 == nullptr || strName.empty() || tRect.dwX >= dwPicWidth || tRect.dwY >= dwPicHeight) return false;
  const u32 w = std::min(tRect.dwWidth, dwPicWidth - tRect.dwX);
  const u32 h = std::min(tRect.dwHeight, dwPicHeight - tRect.dwY);
  const u32 band = BandHeight(h);
  if (band == 0 || w < 2) return false;
  const TMask* mask = MaskFor(strName, w, band);
  if (mask == nullptr) return false;

  const u32 x0 = tRect.dwX;
  const u32 y0 = tRect.dwY + h - band;
  u8* planeY = pbyI420;
  // I420 layout: the full-size Y plane, then U and then V at half width and half height.
  u8* planeU = planeY + static_cast<size_t>(dwPicWidth) * dwPicHeight;
  u8* planeV = planeU + static_cast<size_t>(dwPicWidth / 2) * (dwPicHeight / 2);
  for (u32 r = 0; r < band; ++r) {
    u8* row = planeY + static_cast<size_t>(y0 + r) * dwPicWidth + x0;
    const u8* cov = &mask->abyCoverage[static_cast<size_t>(r) * w];
    for (u32 c = 0; c < w; ++c) {
      // The band keeps 45% of the picture and takes 55% of black: Y 200 becomes (9000 + 880) / 100
      // = 98, and full coverage then lifts it by (137 * 255 + 127) / 255 = 137 to 235.
      const int dark = (row[c] * kBandKeepPercent + kBlackY * (100 - kBandKeepPercent)) / 100;
      row[c] = static_cast<u8>(dark + ((kTextY - dark) * cov[c] + 127) / 255);
    }
  }
  // Chroma samples whose four luma samples all lie in the band.
  const u32 cx0 = (x0 + 1) / 2;
  const u32 cx1 = (x0 + w) / 2;
  const u32 cy0 = (y0 + 1) / 2;
  const u32 cy1 = (y0 + band) / 2;
  const u32 cw = dwPicWidth / 2;
  for (u32 cy = cy0; cy < cy1; ++cy) {
    for (u32 cx = cx0; cx < cx1; ++cx) {
      // The block's top-left position in the mask; the block stays inside it because of the
      // rounding above.
      const u32 my = cy * 2 - y0;
      const u32 mx = cx * 2 - x0;
      const u8* c0 = &mask->abyCoverage[static_cast<size_t>(my) * w + mx];
      const int cov = (c0[0] + c0[1] + c0[w] + c0[w + 1]) / 4;
      // Band: towards grey by the band's share; text: grey (white has none).
      const int keep = kBandKeepPercent * (255 - cov) / 255;
      for (u8* plane : {planeU, planeV}) {
        u8& v = plane[static_cast<size_t>(cy) * cw + cx];
        v = static_cast<u8>((v * keep + kNeutralC * (100 - keep)) / 100);
      }
    }
  }
  return true;
}

// Fills every slot; ports with no name given, and only those, get an empty name, and extra names
// are ignored.
void CCaptionPainter::SetNames(const std::vector<std::string>& astrNames) {
  std::lock_guard<std::mutex> lock(m_mtxNames);
  for (u32 i = 0; i < kMaxPorts; ++i) m_astrNames[i] = i < astrNames.size() ? astrNames[i] : std::string();
}

bool CCaptionPainter::HasNames() {
  std::lock_guard<std::mutex> lock(m_mtxNames);
  for (const std::string& s : m_astrNames)
    if (!s.empty()) return true;
  return false;
}

void CCaptionPainter::PaintWindows(u8* pbyI420, u32 dwPicWidth, u32 dwPicHeight, u32 dwLayoutCode, u32 dwWindows,
                                   const u32* adwPort, u32 dwPorts) {
  // Without names or a font the picture is left untouched.
  if (adwPort == nullptr || m_bNoFont || !HasNames()) return;
  TZqLayoutRect rects[ZQ_LAYOUT_MAX_WINDOWS];
  // The layout gives the window rectangles, at most ZQ_LAYOUT_MAX_WINDOWS; window i shows port
  // adwPort[i].
  const u32 n = ZqLayoutWindows(dwLayoutCode, dwPicWidth, dwPicHeight, dwWindows, rects, ZQ_LAYOUT_MAX_WINDOWS);
  for (u32 i = 0; i < n && i < dwPorts; ++i) {
    // Ports outside the name table are skipped.
    if (adwPort[i] >= kMaxPorts) continue;
    std::string name;
    {
      std::lock_guard<std::mutex> lock(m_mtxNames);
      // The name is copied under the lock, so painting runs without holding it.
      name = m_astrNames[adwPort[i]];
    }
    if (!name.empty()) Paint(pbyI420, dwPicWidth, dwPicHeight, {rects[i].x, rects[i].y, rects[i].w, rects[i].h}, name);
  }
}
