// rectool's media choices checked with independent readers: input timing
// against the recording's frame times, pictures against ffmpeg's decoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/ToolShell.h"

namespace {

class RectoolMediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::string(::testing::TempDir()) + "rectool_media_" + std::to_string(getpid());
    ASSERT_EQ(Sh("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").code, 0);
  }
  static std::string Ff() { return "ffmpeg -hide_banner -loglevel error -y "; }
  // The recording's report with every frame (inspect --json --frames).
  static nlohmann::json Inspect(const std::string& tmp) {
    ShellRun r = Sh("{ " + Rectool() + " inspect --json --frames '" + tmp + "' 2>/dev/null; }");
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }
  static std::string dir_;
};
std::string RectoolMediaTest::dir_;

// A 3 s input of N pictures spans (N - 1) picture times in the recording, at
// the rate it was made with: raw H.263/H.261 by their own clock, a container
// by its times, @FPS where the caller says so.
TEST_F(RectoolMediaTest, VideoInputsSpanTheirRealDuration) {
  struct Case {
    const char* what;
    int madeFps;        // the pictures' rate when made (3 s of them)
    std::string make;   // ffmpeg output options and file name
    std::string input;  // after video:0:
    double fps;         // the rate the recording must show
  } const kCases[] = {
      {"raw H.263 at 15 fps", 15, "-c:v h263 -g 15 -f h263 '" + dir_ + "/a.h263'", dir_ + "/a.h263", 15},
      {"raw H.263 at 10 fps", 10, "-c:v h263 -g 10 -f h263 '" + dir_ + "/b.h263'", dir_ + "/b.h263", 10},
      {"raw H.263 at 25 fps", 25, "-c:v h263 -g 25 -f h263 '" + dir_ + "/g.h263'", dir_ + "/g.h263", 25},
      {"raw H.261 at 15 fps", 15, "-c:v h261 -g 15 -f h261 '" + dir_ + "/c.h261'", dir_ + "/c.h261", 15},
      {"H.264 in MP4 at 15 fps", 15, "-c:v libx264 -bf 0 -g 15 '" + dir_ + "/d.mp4'", dir_ + "/d.mp4", 15},
      {"raw H.264 told @15", 15, "-c:v libx264 -bf 0 -g 15 -f h264 '" + dir_ + "/e.h264'", dir_ + "/e.h264@15", 15},
      {"raw H.263 told @7.5 with a window", 15, "-c:v h263 -g 15 -f h263 '" + dir_ + "/f.h263'",
       dir_ + "/f.h263:0@7.5", 7.5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Sh(Ff() + "-f lavfi -i testsrc=size=352x288:rate=" + std::to_string(c.madeFps) + ":duration=3 " +
                 c.make).code, 0);
    const std::string base = dir_ + "/span";
    Sh("rm -f '" + base + ".tmp'");
    ShellRun r = Sh(Rectool() + " record '" + base + "' video:0:'" + c.input + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    const nlohmann::json report = Inspect(base + ".tmp");
    ASSERT_TRUE(report.contains("frameList")) << report.dump();
    unsigned n = 0;
    long first = -1, last = -1;
    for (const nlohmann::json& f : report["frameList"]) {
      if (f["kind"] != "video") continue;
      ++n;
      const long t = f["time"];
      if (first < 0) first = t;
      last = t;
    }
    const unsigned pictures = 3 * c.madeFps;
    EXPECT_EQ(n, pictures);
    // Within one picture clock tick (H.263's 29.97 Hz) of the made span.
    EXPECT_NEAR(last - first, (pictures - 1) * 1000.0 / c.fps, 34.0);
  }
}

TEST_F(RectoolMediaTest, InspectJsonWithFramesListsEveryFrame) {
  const std::string base = dir_ + "/list";
  ASSERT_EQ(Sh(Ff() + "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -ac 1 -c:a pcm_mulaw '" + dir_ +
               "/s.wav'").code, 0);
  ASSERT_EQ(Sh(Rectool() + " record '" + base + "' audio:2:'" + dir_ + "/s.wav'").code, 0);
  const nlohmann::json report = Inspect(base + ".tmp");
  ASSERT_TRUE(report.contains("frameList")) << report.dump();
  const nlohmann::json& list = report["frameList"];
  ASSERT_EQ(list.size(), report["frames"].get<size_t>());
  ASSERT_EQ(list.size(), 33u);  // 1 s of 30 ms G.711 frames
  EXPECT_EQ(list[0]["offset"], 156);
  EXPECT_EQ(list[1]["offset"], 156 + 108 + list[0]["bytes"].get<long>());
  EXPECT_EQ(list[0]["kind"], "audio");
  EXPECT_EQ(list[0]["port"], 2);
  EXPECT_EQ(list[0]["modeChange"], true);
  EXPECT_EQ(list[32]["time"].get<long>() - list[0]["time"].get<long>(), 32 * 30);
  // Without --frames the report stays as it was.
  ShellRun plain = Sh("{ " + Rectool() + " inspect --json '" + base + ".tmp' 2>/dev/null; }");
  EXPECT_EQ(plain.out.find("frameList"), std::string::npos);
}

// One picture of an MP4 at `seconds`, as 1920x1080 RGB bytes (ffmpeg decodes).
std::string PictureAt(const std::string& mp4, const char* seconds) {
  return Sh("ffmpeg -v error -ss " + std::string(seconds) + " -i '" + mp4 +
            "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null").out;
}

// Layout type 2 with two streams leaves its third window without a stream:
// the static picture fills it, and nothing else changes.
TEST_F(RectoolMediaTest, StaticPictureFillsTheWindowNoStreamTakes) {
  ASSERT_EQ(Sh(Ff() + "-f lavfi -i testsrc=size=320x240:rate=15:duration=2 -c:v libx264 -bf 0 -g 15 '" + dir_ +
               "/cam.mp4'").code, 0);
  ASSERT_EQ(Sh(Ff() + "-f lavfi -i testsrc2=size=352x288:rate=15:duration=2 -c:v h263 -g 15 -f h263 '" + dir_ +
               "/room.h263'").code, 0);
  // An orange 24-bit BMP, a colour neither test source shows.
  ASSERT_EQ(Sh(Ff() + "-f lavfi -i color=c=0xff8000:size=320x180 -frames:v 1 -pix_fmt bgr24 '" + dir_ +
               "/orange.bmp'").code, 0);
  const std::string base = dir_ + "/two";
  ASSERT_EQ(Sh(Rectool() + " record --layout-type 2 '" + base + "' video:0:'" + dir_ + "/cam.mp4' video:1:'" + dir_ +
               "/room.h263'").code, 0);
  Sh("mkdir -p '" + dir_ + "/plain' '" + dir_ + "/static'");
  ASSERT_EQ(Sh(Rectool() + " transfer '" + base + ".tmp' '" + dir_ + "/plain'").code, 0);
  ShellRun t = Sh(Rectool() + " transfer --static-picture '" + dir_ + "/orange.bmp' '" + base + ".tmp' '" + dir_ +
                  "/static'");
  ASSERT_EQ(t.code, 0) << t.out;
  const std::string plain = PictureAt(dir_ + "/plain/two.mp4", "1");
  const std::string with = PictureAt(dir_ + "/static/two.mp4", "1");
  ASSERT_EQ(plain.size(), 1920u * 1080 * 3);
  ASSERT_EQ(with.size(), plain.size());
  size_t changed = 0, orange = 0;
  for (size_t p = 0; p < plain.size(); p += 3) {
    int diff = 0;
    for (int c = 0; c < 3; ++c)
      diff = std::max(diff, std::abs(static_cast<int>(static_cast<unsigned char>(with[p + c])) -
                                     static_cast<unsigned char>(plain[p + c])));
    if (diff <= 40) continue;
    ++changed;
    const int r = static_cast<unsigned char>(with[p]), g = static_cast<unsigned char>(with[p + 1]),
              b = static_cast<unsigned char>(with[p + 2]);
    if (r > 200 && g > 90 && g < 170 && b < 60) ++orange;
  }
  const size_t pixels = 1920u * 1080;
  EXPECT_GT(changed, pixels / 20) << "the empty window looks the same with and without the static picture";
  EXPECT_GT(orange, changed * 95 / 100) << "what changed is not the static picture";
}

// The loudest sample of an MP4's audio (volumedetect, dBFS).
double MaxVolumeDb(const std::string& mp4) {
  const std::string out = Sh("ffmpeg -hide_banner -nostats -i '" + mp4 + "' -af volumedetect -f null -").out;
  const size_t at = out.rfind("max_volume:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 11);
}

// One voice (a tone) alone and among six ports (five silent participants):
// the 1/N mix puts it 15.6 dB lower among six; --loudness keeps it at the
// target in both, and no sample clips.
TEST_F(RectoolMediaTest, LoudnessKeepsOneVoiceAtItsLevelAmongSix) {
  ASSERT_EQ(Sh(Ff() + "-f lavfi -i sine=frequency=1000:sample_rate=8000:duration=8 -ac 1 -c:a pcm_mulaw '" + dir_ +
               "/voice.wav'").code, 0);
  ASSERT_EQ(Sh(Ff() + "-f lavfi -i anullsrc=r=8000:cl=mono -t 8 -c:a pcm_mulaw '" + dir_ + "/quiet.wav'").code, 0);
  std::string six;
  for (int port = 1; port < 6; ++port) six += " audio:" + std::to_string(port) + ":'" + dir_ + "/quiet.wav'";
  struct Case {
    const char* what;
    std::string inputs;
    std::string option;
    double lufs = 0;
  } kCases[] = {
      {"alone, 1/N", "", ""}, {"among six, 1/N", six, ""},
      {"alone, --loudness -23", "", "--loudness -23"}, {"among six, --loudness -23", six, "--loudness -23"},
  };
  int k = 0;
  for (Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string name = "voice" + std::to_string(k++);
    ASSERT_EQ(Sh(Rectool() + " record '" + dir_ + "/" + name + "' audio:0:'" + dir_ + "/voice.wav'" + c.inputs).code, 0);
    const std::string out = dir_ + "/" + name + "-out";
    Sh("mkdir -p '" + out + "'");
    ShellRun t = Sh(Rectool() + " transfer " + c.option + " '" + dir_ + "/" + name + ".tmp' '" + out + "'");
    ASSERT_EQ(t.code, 0) << t.out;
    c.lufs = IntegratedLufs(out + "/" + name + ".mp4");
    EXPECT_LT(MaxVolumeDb(out + "/" + name + ".mp4"), -0.1);
  }
  // A target that is not a loudness is refused before anything is done.
  for (const char* bad : {"0", "-80", "loud"}) {
    SCOPED_TRACE(bad);
    ShellRun r = Sh(Rectool() + " transfer --loudness " + bad + " '" + dir_ + "/voice0.tmp' '" + dir_ + "'");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("--loudness takes a target in LUFS"), std::string::npos) << r.out;
  }
  // The default stays the 1/N mix: 20 log10(6) = 15.6 dB apart.
  EXPECT_NEAR(kCases[0].lufs - kCases[1].lufs, 15.6, 1.0);
  EXPECT_NEAR(kCases[2].lufs, -23.0, 1.0);
  EXPECT_NEAR(kCases[3].lufs, kCases[2].lufs, 1.0);
}

}  // namespace

// Where a window of one solid colour sits in an RGB picture: the centre of
// its pixels as a share of the width and height, and its share of the area.
struct Window {
  double x = 0, y = 0, area = 0;
};
Window FindColour(const std::string& rgb, int w, int h, bool red) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<size_t>(y) * w + x) * 3;
      const int main = red ? p[0] : p[2], other1 = p[1], other2 = red ? p[2] : p[0];
      if (main > 180 && other1 < 80 && other2 < 80) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  }
  Window win;
  if (n > 0) win = {sx / n / w, sy / n / h, n / (static_cast<double>(w) * h)};
  return win;
}

// One picture of an MP4 at `seconds` at its own size, as RGB bytes.
std::string PictureOfSize(const std::string& mp4, const char* seconds) {
  return Sh("ffmpeg -v error -ss " + std::string(seconds) + " -i '" + mp4 +
            "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null").out;
}

// The output's picture size, frame rate, pictures and duration as asked,
// with the windows where the layout puts them: a red and a blue camera in
// layout type 1 (side by side); --layout-type 2 puts them where a recording
// made in type 2 has them.
TEST_F(RectoolMediaTest, OutputSizeRateAndLayoutTypeAreTheOnesAsked) {
  for (const char* colour : {"red", "blue"}) {
    ASSERT_EQ(Sh(Ff() + "-f lavfi -i color=c=" + colour + ":size=320x240:rate=15:duration=2 -c:v libx264 -bf 0 -g 15 '" +
                 dir_ + "/" + colour + ".mp4'").code, 0);
  }
  const std::string cams = " video:0:'" + dir_ + "/red.mp4' video:1:'" + dir_ + "/blue.mp4'";
  ASSERT_EQ(Sh(Rectool() + " record --layout-type 1 '" + dir_ + "/rb1'" + cams).code, 0);
  ASSERT_EQ(Sh(Rectool() + " record --layout-type 2 '" + dir_ + "/rb2'" + cams).code, 0);
  struct Case {
    const char* what;
    const char* record;
    const char* options;
    int width, height, fps;
    const char* windowsOf;  // the case whose windows these are at any size
  } const kCases[] = {
      {"default", "rb1", "", 1920, 1080, 15, "default"},
      {"type 2 recording", "rb2", "", 1920, 1080, 15, "type 2 recording"},
      {"720p", "rb1", "--size 1280x720", 1280, 720, 15, "default"},
      {"720p30", "rb1", "--size 1280x720 --fps 30", 1280, 720, 30, "default"},
      {"1080p25", "rb1", "--fps 25", 1920, 1080, 25, "default"},
      {"360p at 300 kbit/s", "rb1", "--size 640x360 --bitrate 300", 640, 360, 15, "default"},
      {"type 2 asked, 720p", "rb1", "--layout-type 2 --size 1280x720", 1280, 720, 15, "type 2 recording"},
  };
  struct Seen {
    Window red, blue;
  } seen[std::size(kCases)];
  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    SCOPED_TRACE(c.what);
    const std::string out = dir_ + "/size" + std::to_string(k);
    Sh("mkdir -p '" + out + "'");
    ShellRun t = Sh(Rectool() + " transfer " + c.options + " '" + dir_ + "/" + c.record + ".tmp' '" + out + "'");
    ASSERT_EQ(t.code, 0) << t.out;
    const std::string mp4 = out + "/" + c.record + ".mp4";
    EXPECT_EQ(Probe(mp4, "v:0", "stream=width,height"), std::to_string(c.width) + "," + std::to_string(c.height));
    EXPECT_EQ(Probe(mp4, "v:0", "stream=avg_frame_rate"), std::to_string(c.fps) + "/1");
    const double seconds = std::atof(Probe(mp4, "v:0", "stream=duration").c_str());
    const int frames = std::atoi(Probe(mp4, "v:0", "stream=nb_frames").c_str());
    // Two seconds of pictures, at the rate asked.
    EXPECT_NEAR(seconds, 2.0, 0.2);
    EXPECT_NEAR(frames, seconds * c.fps, 1.0);
    const std::string rgb = PictureOfSize(mp4, "1");
    ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
    Seen& now = seen[k];
    now.red = FindColour(rgb, c.width, c.height, true);
    now.blue = FindColour(rgb, c.width, c.height, false);
    EXPECT_GT(now.red.area, 0.05);
    EXPECT_GT(now.blue.area, 0.05);
    for (size_t r = 0; r < k; ++r) {
      if (std::string(kCases[r].what) != c.windowsOf) continue;
      const Seen& ref = seen[r];
      EXPECT_NEAR(now.red.x, ref.red.x, 0.02);
      EXPECT_NEAR(now.red.y, ref.red.y, 0.02);
      EXPECT_NEAR(now.blue.x, ref.blue.x, 0.02);
      EXPECT_NEAR(now.blue.y, ref.blue.y, 0.02);
      EXPECT_NEAR(now.red.area, ref.red.area, ref.red.area * 0.1);
    }
  }
  // The two layout types place the windows apart, so the last case tells.
  EXPECT_GT(std::abs(seen[0].red.x - seen[1].red.x) + std::abs(seen[0].red.y - seen[1].red.y) +
                std::abs(seen[0].red.area - seen[1].red.area) * 10,
            0.05);
}

// The bit rate asked is the one the encoder keeps to, near enough; values
// outside what the library takes are refused before anything is done.
TEST_F(RectoolMediaTest, OutputBitRateIsTheOneAskedAndBadSettingsAreRefused) {
  ASSERT_EQ(Sh(Ff() + "-f lavfi -i testsrc2=size=640x360:rate=15:duration=3 -c:v libx264 -bf 0 -g 15 -b:v 3M '" +
               dir_ + "/busy.mp4'").code, 0);
  ASSERT_EQ(Sh(Rectool() + " record '" + dir_ + "/busy' video:0:'" + dir_ + "/busy.mp4'").code, 0);
  // Rates the encoder reaches on this picture (its smallest quantiser keeps
  // a simple picture below what higher ones ask).
  for (const char* kbps : {"150", "600"}) {
    SCOPED_TRACE(kbps);
    const std::string out = dir_ + "/rate" + kbps;
    Sh("mkdir -p '" + out + "'");
    ShellRun t = Sh(Rectool() + " transfer --size 640x360 --bitrate " + kbps + " '" + dir_ + "/busy.tmp' '" + out +
                    "'");
    ASSERT_EQ(t.code, 0) << t.out;
    const double measured = std::atof(Probe(out + "/busy.mp4", "v:0", "stream=bit_rate").c_str()) / 1000;
    EXPECT_NEAR(measured, std::atof(kbps), std::atof(kbps) * 0.2);
  }
  struct Bad {
    const char* option;
    const char* message;
  } kBad[] = {
      {"--size 1281x720", "--size takes"},  {"--size 3840x2160", "--size takes"}, {"--size 1280", "--size takes"},
      {"--size 100x90", "--size takes"},    {"--fps 24", "--fps takes"},         {"--fps 60", "--fps takes"},
      {"--bitrate 10", "--bitrate takes"},  {"--bitrate fast", "--bitrate takes"}, {"--layout-type 3", "--layout-type"},
      {"--layout-type 0", "--layout-type"},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.option);
    ShellRun r = Sh(Rectool() + " transfer " + b.option + " '" + dir_ + "/busy.tmp' '" + dir_ + "'");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out;
  }
}
