// CCaptionPainter: draws a participant's name as a caption on one window of
// a composed I420 picture: a translucent dark band along the window's bottom
// (never more than kBandPercent of the window's height) with the name in
// white, shaped with HarfBuzz (any script, right-to-left included) and
// rasterised with FreeType in a font fontconfig finds for the name's
// characters. A name wider than the window is cut with an ellipsis.
//
// Without any usable font the painter logs once and draws nothing: captions
// are a nicety a transfer never fails for.
//
// Threads: SetNames from any thread; everything else from one thread (the
// compositor's).
#ifndef RT_VIDEO_CAPTIONPAINTER_H
#define RT_VIDEO_CAPTIONPAINTER_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recordtransfer/rt_types.h"

// A window in pixels of the picture.
struct TCaptionRect {
  u32 dwX;
  u32 dwY;
  u32 dwWidth;
  u32 dwHeight;
};

class CCaptionPainter {
 public:
  static constexpr u32 kBandPercent = 8;
  // Bands lower than this draw nothing: text would not be readable.
  static constexpr u32 kMinBandHeight = 8;

  // strFontConfigFile: a fontconfig configuration file to use instead of the
  // system's (tests); empty: the system's.
  explicit CCaptionPainter(const std::string& strFontConfigFile = std::string());
  ~CCaptionPainter();
  CCaptionPainter(const CCaptionPainter&) = delete;
  CCaptionPainter& operator=(const CCaptionPainter&) = delete;

  // Height of the band of a window dwWinHeight high: at most kBandPercent
  // of it, even, 0 when below kMinBandHeight.
  static u32 BandHeight(u32 dwWinHeight);

  static constexpr u32 kMaxPorts = 16;
  // Window without a port (shows no stream's picture): no caption.
  static constexpr u32 kNoPort = 0xFFFFFFFFu;

  // The names by port (index = port; empty or missing: no caption).
  void SetNames(const std::vector<std::string>& astrNames);
  bool HasNames();
  // Draws the caption of every window that shows a named port: window i
  // (of the dwWindows of layout dwLayoutCode, as the image library places
  // them) shows port adwPort[i], for i < dwPorts.
  void PaintWindows(u8* pbyI420, u32 dwPicWidth, u32 dwPicHeight, u32 dwLayoutCode, u32 dwWindows,
                    const u32* adwPort, u32 dwPorts);

  // Draws strName (UTF-8) on window tRect of the I420 picture pbyI420
  // (dwPicWidth x dwPicHeight, planes contiguous, strides = widths). The
  // window is clipped to the picture. Returns false when nothing was drawn
  // (empty name, band too low, no font).
  bool Paint(u8* pbyI420, u32 dwPicWidth, u32 dwPicHeight, const TCaptionRect& tRect, const std::string& strName);

  // Glyphs of the last caption rendered that its font lacks (drawn as the
  // font's missing-glyph box). For tests and the log.
  u32 LastMissingGlyphs() const { return m_dwLastMissing; }

 private:
  struct TFont;
  // Coverage (0..255) of one caption, dwWidth x dwHeight (window width x band).
  struct TMask {
    u32 dwWidth = 0;
    u32 dwHeight = 0;
    std::vector<u8> abyCoverage;
  };
  const TMask* MaskFor(const std::string& strName, u32 dwWidth, u32 dwBandHeight);
  bool Render(const std::string& strName, TMask* ptMask);
  TFont* FontFor(const std::string& strName);

  // Guards m_astrNames (set by the orchestrator, read by the compositor).
  std::mutex m_mtxNames;
  std::string m_astrNames[kMaxPorts];

  std::string m_strFontConfigFile;
  void* m_pFtLibrary = nullptr;  // FT_Library, owned
  void* m_pFcConfig = nullptr;   // FcConfig, owned
  bool m_bInitTried = false;
  bool m_bNoFont = false;
  // Faces by font file and index, owned.
  std::map<std::string, std::unique_ptr<TFont>> m_mapFonts;
  // Rendered captions by name and size: a name is shaped once per size.
  std::map<std::string, TMask> m_mapMasks;
  u32 m_dwLastMissing = 0;
};

#endif  // RT_VIDEO_CAPTIONPAINTER_H
