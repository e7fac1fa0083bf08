// Participants' names: given to rectool record, shown by inspect, drawn by
// transfer --names (pictures compared with ffmpeg's decoding); and the names
// listen takes from an SDP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "live/SdpSession.h"
#include "tools/ToolShell.h"
#include "zq_layout.h"

namespace {

// The names are written as raw UTF-8 bytes, so the shell passes exact bytes to rectool and
// inspect's output can be searched for the same bytes.
const char kChinese[] = "\xE7\x8E\x8B\xE8\x8A\xB3";  // 王芳
const char kLatin[] = "Zo\xC3\xAB";                 // Zoë
// The default transfer picture size. The luma planes read back hold one byte per pixel, so pixel
// (x, y) sits at index y * kW + x.
constexpr int kW = 1920, kH = 1080;

class RectoolNamesTest : public ::testing::Test {
 protected:
  // Makes a fresh directory for each process, plus one 2 s, 15 fps H.264 clip that every recording
  // in the suite uses as its camera. If ffmpeg fails, the suite stops here.
  static void SetUpTestSuite() {
    dir_ = std::string(::testing::TempDir()) + "rectool_names_" + std::to_string(getpid());
    ASSERT_EQ(Sh("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").code, 0);
    ASSERT_EQ(Sh(Ff() + "-f lavfi -i testsrc=size=320x240:rate=15:duration=2 -c:v libx264 -bf 0 -g 15 '" + dir_ +
                 "/cam.mp4'").code, 0);
  }
  // Removes the whole directory, so nothing a test wrote outlives the suite.
  static void TearDownTestSuite() { Sh("rm -rf '" + dir_ + "'"); }
  static std::string Ff() { return "ffmpeg -hide_banner -loglevel error -y "; }
  static std::string dir_;
};
std::string RectoolNamesTest::dir_;

// The luma plane of the MP4's picture at 1 s (ffmpeg decodes).
std::string LumaAt1s(const std::string& mp4) {
  // Gray output is exactly the luma plane. A file that fails to decode gives a short or empty
  // string, which the callers' size checks catch.
  return Sh("ffmpeg -v error -ss 1 -i '" + mp4 + "' -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null").out;
}

TEST_F(RectoolNamesTest, BadNamesAreRefusedWithTheirReasonAndRecordNothing) {
  struct Case {
    const char* what;
    std::string arg;
    const char* says;
  };
  // Each case gives the argument and a piece of text the refusal must contain: the PORT range for
  // a missing or too-large port, otherwise a bracketed number per kind of fault.
  const Case kCases[] = {
      {"port out of range", "16=Ann", "PORT 0-15"},
      {"no port", "Ann", "PORT 0-15"},
      {"empty name", "0=", "(501)"},
      {"invalid UTF-8", "0=Zo\xEB", "(503)"},
      {"control character", "0=Ann\x01", "(503)"},
      {"oversized", "0=" + std::string(256, 'a'), "(502)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string base = dir_ + "/bad";
    // The argument is single-quoted, so control bytes and long runs reach rectool as one argument.
    ShellRun r = Sh(Rectool() + " record --name 1=Eve --name '" + c.arg + "' '" + base + "' video:0:'" + dir_ +
                    "/cam.mp4'");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_FALSE(Exists(base + ".tmp"));
    EXPECT_FALSE(Exists(base + ".names"));
  }
}

// Two windows, a Chinese and a Latin name: each window gets a dark band at
// its bottom, at most 8 % of its height, with text in it; nothing above the
// band and nothing outside the windows changes.
TEST_F(RectoolNamesTest, NamesAreShownAndDrawnAlongTheBottomOfEachWindow) {
  const std::string base = dir_ + "/meet";
  // Both ports record the same clip, so the two windows differ only in the names drawn over them.
  ShellRun rec = Sh(Rectool() + " record --name 0=" + kChinese + " --name 1=" + kLatin + " '" + base +
                    "' video:0:'" + dir_ + "/cam.mp4' video:1:'" + dir_ + "/cam.mp4'");
  ASSERT_EQ(rec.code, 0) << rec.out;

  ShellRun text = Sh(Rectool() + " inspect '" + base + ".tmp'");
  // In inspect's text, each name follows "port", the port number and two spaces.
  EXPECT_NE(text.out.find(std::string("port  0  ") + kChinese), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(std::string("port  1  ") + kLatin), std::string::npos) << text.out;
  ShellRun json = Sh("{ " + Rectool() + " inspect --json '" + base + ".tmp' 2>/dev/null; }");
  const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << json.out;
  // The names are compared as parsed JSON, one object per port, in port order.
  EXPECT_EQ(report["names"], nlohmann::json::parse(std::string("[{\"port\":0,\"name\":\"") + kChinese +
                                                   "\"},{\"port\":1,\"name\":\"" + kLatin + "\"}]"));

  Sh("mkdir -p '" + dir_ + "/plain' '" + dir_ + "/names'");
  // The plain transfer is the baseline that the --names transfer is compared to, pixel by pixel.
  ASSERT_EQ(Sh(Rectool() + " transfer '" + base + ".tmp' '" + dir_ + "/plain'").code, 0);
  ShellRun t = Sh(Rectool() + " transfer --names '" + base + ".tmp' '" + dir_ + "/names'");
  ASSERT_EQ(t.code, 0) << t.out;
  const std::string plain = LumaAt1s(dir_ + "/plain/meet.mp4");
  const std::string with = LumaAt1s(dir_ + "/names/meet.mp4");
  ASSERT_EQ(plain.size(), static_cast<size_t>(kW * kH));
  ASSERT_EQ(with.size(), plain.size());
  // Casting through unsigned char keeps bytes above 127 from turning negative, so luma reads 0 to
  // 255.
  auto at = [](const std::string& p, int x, int y) { return static_cast<int>(static_cast<unsigned char>(p[y * kW + x])); };

  // The two-window layout of type 1 (the first design of two windows).
  u32 count = 0;
  // Takes the first design in the library's list that has two windows. If there is none, code
  // stays 0, and the assertion on the window count below decides.
  const TZqLayoutDesign* designs = ZqLayoutDesigns(&count);
  u32 code = 0;
  for (u32 i = 0; i < count && code == 0; ++i)
    if (designs[i].windows == 2) code = designs[i].code;
  TZqLayoutRect win[2];
  // The two window rectangles in output pixels for a kW by kH picture; anything other than two
  // stops the test.
  ASSERT_EQ(ZqLayoutWindows(code, kW, kH, 2, win, 2), 2u);

  // Marks each pixel that is in a band or just above one; these are left out of the check that
  // nothing else changed.
  std::vector<bool> inBandOrNear(plain.size(), false);
  for (const TZqLayoutRect& r : win) {
    SCOPED_TRACE("window at " + std::to_string(r.x) + "," + std::to_string(r.y));
    // Integer arithmetic rounds the band down; for example, a 540-pixel-high window gets a 43-row
    // band.
    const int band = static_cast<int>(r.h) * 8 / 100;
    const int bandTop = static_cast<int>(r.y + r.h) - band;
    long darker = 0, textPixels = 0, pixels = 0;
    for (int y = bandTop; y < static_cast<int>(r.y + r.h); ++y)
      for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.w); ++x) {
        ++pixels;
        // A band pixel counts as darkened when it is more than 20 levels below plain. It counts as
        // text when it is brighter than 180 and more than 40 above plain.
        if (at(with, x, y) < at(plain, x, y) - 20) ++darker;
        if (at(with, x, y) > 180 && at(with, x, y) > at(plain, x, y) + 40) ++textPixels;
      }
    // More than half the band must be darkened, and there must be over 100 text pixels.
    EXPECT_GT(darker, pixels / 2) << "the band is not darkened";
    EXPECT_GT(textPixels, 100) << "no text in the band";
    // The coder's blocks may carry a change a little above the band.
    for (int y = std::max(0, bandTop - 16); y < static_cast<int>(r.y + r.h); ++y)
      for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.w); ++x) inBandOrNear[y * kW + x] = true;
  }
  // Outside the marked areas, the mean difference must stay under 1.5 levels, and fewer than 1
  // pixel in 2000 may change by more than 40.
  long changed = 0, rest = 0;
  double absDiff = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (inBandOrNear[y * kW + x]) continue;
      ++rest;
      const int d = std::abs(at(with, x, y) - at(plain, x, y));
      absDiff += d;
      if (d > 40) ++changed;
    }
  EXPECT_LT(absDiff / rest, 1.5) << "the picture above the bands changed";
  EXPECT_LT(changed, rest / 2000) << "text or band above 8 % of a window";
}

// Returns 1e9 for pictures of different sizes or an empty one, so a failed decode can never pass a
// closeness check.
double MeanAbsDiff(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
  return sum / a.size();
}

// Without names, or without any font, --names transfers as a plain transfer
// does: no caption, no failure.
TEST_F(RectoolNamesTest, WithoutNamesOrFontsTheTransferGoesOnWithoutCaptions) {
  // One recording without names and one with a name, for the two cases below.
  ASSERT_EQ(Sh(Rectool() + " record '" + dir_ + "/nameless' video:0:'" + dir_ + "/cam.mp4'").code, 0);
  ASSERT_EQ(Sh(Rectool() + " record --name 0=Ann '" + dir_ + "/named' video:0:'" + dir_ + "/cam.mp4'").code, 0);
  // A fontconfig set-up that knows no font.
  std::ofstream(dir_ + "/nofonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << dir_
                                        << "</cachedir></fontconfig>\n";
  struct Case {
    const char* what;
    const char* base;
    std::string env;
  };
  // In the no-font case, fontconfig is pointed at a file that names only a cache directory. It is
  // set as an environment prefix on the --names transfer alone.
  const Case kCases[] = {
      {"a recording without names", "nameless", ""},
      {"no font", "named", "FONTCONFIG_FILE='" + dir_ + "/nofonts.conf' "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string tmp = dir_ + "/" + c.base + ".tmp";
    const std::string plainDir = dir_ + "/plain_" + c.base, namesDir = dir_ + "/names_" + c.base;
    Sh("mkdir -p '" + plainDir + "' '" + namesDir + "'");
    ASSERT_EQ(Sh(Rectool() + " transfer '" + tmp + "' '" + plainDir + "'").code, 0);
    ShellRun t = Sh(c.env + Rectool() + " transfer --names '" + tmp + "' '" + namesDir + "'");
    ASSERT_EQ(t.code, 0) << t.out;
    const std::string plain = LumaAt1s(plainDir + "/" + c.base + ".mp4");
    ASSERT_EQ(plain.size(), static_cast<size_t>(kW * kH));
    // A mean under half a level means no caption was drawn; the difference is only coder noise.
    EXPECT_LT(MeanAbsDiff(plain, LumaAt1s(namesDir + "/" + c.base + ".mp4")), 0.5);
  }
}

TEST(ListenNames, TheSdpNamesEachStreamsParticipant) {
  const std::string sdp =
      "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
      "m=video 50000 RTP/AVP 96\na=rtpmap:96 H264/90000\na=label:Zo\xC3\xAB\n"
      "m=video 50002 RTP/AVP 96\ni=\xE7\x8E\x8B\xE8\x8A\xB3\na=rtpmap:96 H264/90000\na=label:4\n"
      "m=video 50004 RTP/AVP 96\na=rtpmap:96 H264/90000\na=ssrc:1234 cname:carl@example.org\n"
      "m=audio 50006 RTP/AVP 0\na=label:\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF\n"
      "m=audio 50008 RTP/AVP 0\na=label:Dora\n"
      "m=video 50010 RTP/AVP 96\na=rtpmap:96 H264/90000\n";
  // GStreamer must be started before SdpSession parses; the check reports failure instead of
  // aborting.
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  SdpSession session;
  std::string error;
  ASSERT_TRUE(session.Parse(sdp, &error)) << error;
  struct Case {
    bool video;
    u32 port;
    const char* participant;
  };
  // The expected values are in SDP order. A text label names the stream. A numeric label sets the
  // port to 4 and i= gives the name. Without either, the a=ssrc CNAME is used. The last video
  // stream has nothing, so it takes port 2 with an empty name.
  const Case kCases[] = {
      {true, 0, "Zo\xC3\xAB"},              // a=label
      {true, 4, "\xE7\x8E\x8B\xE8\x8A\xB3"},  // numeric a=label picks the port; i= names
      {true, 1, "carl@example.org"},        // RTCP CNAME of a=ssrc
      {false, 0, "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF"},
      {false, 1, "Dora"},
      {true, 2, ""},
  };
  ASSERT_EQ(session.Streams().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(session.Streams()[i].video, kCases[i].video);
    EXPECT_EQ(session.Streams()[i].recPort, kCases[i].port);
    EXPECT_EQ(session.Streams()[i].participant, kCases[i].participant);
  }
  // By port: video names first; audio port 0 is video port 0's too.
  const std::map<u32, std::string> expect = {{0, "Zo\xC3\xAB"}, {1, "carl@example.org"}, {4, "\xE7\x8E\x8B\xE8\x8A\xB3"}};
  // Video names win on shared ports, so audio port 0's label is dropped. Audio port 1's name does
  // not appear either, and the unnamed port 2 is missing from the map.
  EXPECT_EQ(session.ParticipantNames(), expect);
  // RTCP CNAMEs (by stream index) name only the streams the SDP does not.
  std::map<u32, std::string> withCnames = expect;
  withCnames[2] = "eve@example.org";
  // CNAMEs are keyed by stream index. Index 5 is the unnamed video stream, so it fills port 2.
  // Index 0 already has an SDP label, so its CNAME is ignored.
  EXPECT_EQ(session.ParticipantNames({{5, "eve@example.org"}, {0, "other@example.org"}}), withCnames);
}

}  // namespace
