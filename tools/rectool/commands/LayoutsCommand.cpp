// rectool layouts: every picture layout of the image library in one picture.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "recordtransfer/recordtransfer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// Help text for "layouts".
const CommandHelpEntry kHelp("layouts",
    "usage: rectool layouts FILE.png\n"
    "Draws every composition layout (layout types 1 and 2, one to sixteen\n"
    "windows) into one PNG picture.\n");

// Every rect from RtLayoutWindows is divided by 8 in CmdLayouts, so these values must stay at
// 1920/8 and 1080/8 together with that divisor.
constexpr int kThumbW = 240, kThumbH = 135;  // 1920x1080 / 8
constexpr int kCols = 6;
// The label strip under a thumbnail holds the code at +4 (scale 2, 10 px high), the selection at
// +6 and "n=" at +18 to +28, all within the 34 px.
constexpr int kLabelH = 34, kPad = 10;

// A 3x5 font for the characters labels use.
const char* Glyph(char c) {
  // Each glyph is 15 characters: 5 rows of 3 columns, where '1' marks a lit cell. Any other
  // character, a space included, draws nothing but still takes up its width.
  switch (c) {
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '2': return "111001111100111";
    case '3': return "111001111001111";
    case '4': return "101101111001001";
    case '5': return "111100111001111";
    case '6': return "111100111101111";
    case '7': return "111001001001001";
    case '8': return "111101111101111";
    case '9': return "111101111001111";
    case 't': return "010111010010011";
    case 'n': return "000110101101101";
    case '=': return "000111000111000";
    default: return "000000000000000";
  }
}

// Packed RGB24 pixels in row-major order, 3 bytes each. The caller sizes rgb to w*h*3 before
// drawing.
struct Canvas {
  int w, h;
  std::vector<uint8_t> rgb;
  void Fill(int x, int y, int fw, int fh, uint8_t r, uint8_t g, uint8_t b) {
    // Clipped to the canvas: a rect partly outside draws only its inside part, and a zero or
    // negative width or height draws nothing.
    for (int j = std::max(0, y); j < std::min(h, y + fh); ++j)
      for (int i = std::max(0, x); i < std::min(w, x + fw); ++i) {
        uint8_t* p = &rgb[(static_cast<size_t>(j) * w + i) * 3];
        p[0] = r, p[1] = g, p[2] = b;
      }
  }
  void Text(int x, int y, const std::string& s, int scale, uint8_t v) {
    for (char c : s) {
      const char* g = Glyph(c);
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
          if (g[row * 3 + col] == '1') Fill(x + col * scale, y + row * scale, scale, scale, v, v, v);
      // Each character advances by 4 cells: 3 glyph columns plus one blank column.
      x += 4 * scale;
    }
  }
};

// Which (layout type, n) selects a code, as the compositor selects it.
std::string Selection(u32 code) {
  // Lists every (type, n) pair whose code equals this one, as tTnN separated by spaces. Both types
  // are tried for each n; the result is empty when no pair matches.
  std::string out;
  for (u32 n = 1; n <= RT_LAYOUT_MAX_WINDOWS; ++n) {
    if (RtLayoutCodeOf(1, n) == code) out += (out.empty() ? "" : " ") + std::string("t1n") + std::to_string(n);
    if (RtLayoutCodeOf(2, n) == code) out += (out.empty() ? "" : " ") + std::string("t2n") + std::to_string(n);
  }
  return out;
}

bool WritePng(const Canvas& c, const std::string& path, std::string* error) {
  // Encodes the whole canvas as a single PNG packet with libavcodec and writes it to path. ok
  // stays false on every failure path.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) {
    *error = "no PNG encoder";
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = c.w;
  ctx->height = c.h;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  // Encoders need a time base to open; its value does not matter for a single picture.
  ctx->time_base = AVRational{1, 1};
  bool ok = false;
  AVFrame* f = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    f->format = AV_PIX_FMT_RGB24;
    f->width = c.w;
    f->height = c.h;
    av_frame_get_buffer(f, 0);
    // Copied row by row because linesize may be larger than w*3.
    for (int y = 0; y < c.h; ++y) std::memcpy(f->data[0] + y * f->linesize[0], &c.rgb[static_cast<size_t>(y) * c.w * 3], c.w * 3);
    // One send and one receive, with no flush. This relies on the PNG encoder returning a frame's
    // packet at once.
    if (avcodec_send_frame(ctx, f) == 0 && avcodec_receive_packet(ctx, pkt) == 0) {
      FILE* out = std::fopen(path.c_str(), "wb");
      if (out != nullptr) {
        ok = std::fwrite(pkt->data, 1, pkt->size, out) == static_cast<size_t>(pkt->size);
        // fclose is checked as well, since a buffered write can fail only when the file is closed.
        ok = (std::fclose(out) == 0) && ok;
      }
      if (!ok) *error = "cannot write " + path;
    } else {
      *error = "PNG encoding failed";
    }
  } else {
    *error = "cannot open the PNG encoder";
  }
  // Cleanup runs on every path, whether it succeeded or failed.
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return ok;
}

}  // namespace

int CmdLayouts(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: rectool layouts FILE.png\n");
    return 2;
  }
  const u32 count = RtLayoutCount();
  // Rows are rounded up: for example, 20 layouts at 6 per row need 4 rows.
  int rows = static_cast<int>((count + kCols - 1) / kCols);
  Canvas c;
  // Each cell is the thumbnail plus padding, with one more pad at the far edge: 6*(240+10)+10 =
  // 1510 px wide.
  c.w = kCols * (kThumbW + kPad) + kPad;
  c.h = rows * (kThumbH + kLabelH + kPad) + kPad;
  // Every byte is set to 40, which gives the dark grey shown between thumbnails.
  c.rgb.assign(static_cast<size_t>(c.w) * c.h * 3, 40);
  static const uint8_t kColours[8][3] = {{200, 60, 60},  {60, 160, 60},  {60, 90, 200},  {200, 160, 40},
                                         {150, 60, 170}, {40, 160, 170}, {210, 110, 50}, {120, 120, 120}};
  for (u32 d = 0; d < count; ++d) {
    // Layout d sits at column d%6 and row d/6. For example, d=7 gives x0 = 10+250 = 260 and y0 =
    // 10+179 = 189.
    int x0 = kPad + static_cast<int>(d % kCols) * (kThumbW + kPad);
    int y0 = kPad + static_cast<int>(d / kCols) * (kThumbH + kLabelH + kPad);
    c.Fill(x0, y0, kThumbW, kThumbH, 0, 0, 0);  // black where no window is
    const u32 code = RtLayoutCodeAt(d);
    TRtLayoutRect rects[RT_LAYOUT_MAX_WINDOWS];
    // Laid out at full 1920x1080, then scaled down by 8 below. n windows are returned, at most
    // RT_LAYOUT_MAX_WINDOWS.
    const u32 n = RtLayoutWindows(code, 1920, 1080, rects, RT_LAYOUT_MAX_WINDOWS);
    for (u32 i = 0; i < n; ++i) {
      // Colours repeat every 8 windows, so window 9 has the same colour as window 1.
      const uint8_t* col = kColours[i % 8];
      int rx = x0 + static_cast<int>(rects[i].dwX / 8), ry = y0 + static_cast<int>(rects[i].dwY / 8);
      int rw = static_cast<int>(rects[i].dwWidth / 8), rh = static_cast<int>(rects[i].dwHeight / 8);
      // The 1 px inset on each side leaves a black border between adjacent windows.
      c.Fill(rx + 1, ry + 1, rw - 2, rh - 2, col[0], col[1], col[2]);
      c.Text(rx + 4, ry + 4, std::to_string(i + 1), rw > 40 ? 2 : 1, 255);
    }
    c.Text(x0, y0 + kThumbH + 4, std::to_string(code), 2, 255);
    // Cut to 40 characters; at scale 1 that is 160 px, within the 192 px to the right of the code.
    c.Text(x0 + 48, y0 + kThumbH + 6, Selection(code).substr(0, 40), 1, 200);
    c.Text(x0, y0 + kThumbH + 18, "n=" + std::to_string(n), 2, 160);
  }
  std::string error;
  if (!WritePng(c, args[0], &error)) {
    std::fprintf(stderr, "rectool: %s\n", error.c_str());
    return 1;
  }
  std::printf("Wrote %s: %u layouts (code, the layout type/stream counts that select it, windows)\n", args[0].c_str(),
              count);
  return 0;
}
