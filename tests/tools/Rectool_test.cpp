// Drives rectool as a person would, and checks its files with ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ToneAmplitude.h"
#include "recordtransfer/rt_version.h"

#include "tools/ToolShell.h"

namespace {

// Standard output alone, one parsed object per line; a line that is not
// JSON fails the test.
std::vector<nlohmann::json> JsonLinesOf(const std::string& cmd, int* code) {
  ShellRun r = Sh("{ " + cmd + " 2>/dev/null; }");
  *code = r.code;
  std::vector<nlohmann::json> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    if (!j.is_discarded()) lines.push_back(j);
  }
  return lines;
}

// The samples of a 16-bit mono WAV file written by the library (44-byte header).
std::vector<s16> WavSamples(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<s16> pcm;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    pcm.push_back(static_cast<s16>(static_cast<u8>(bytes[i]) | (static_cast<u8>(bytes[i + 1]) << 8)));
  }
  return pcm;
}

class RectoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::string(::testing::TempDir()) + "rectool_test_" + std::to_string(getpid());
    ASSERT_EQ(Sh("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").code, 0);
    const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
    // Independent encoders make the inputs: H.264 in MP4, raw H.263, Opus in
    // Ogg, G.711 in WAV, AAC in ADTS.
    ASSERT_EQ(Sh(ff + "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -c:v libx264 -g 25 -bf 0 '" + dir_ +
                 "/cam.mp4'").code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i color=c=green:size=352x288:rate=15:duration=3 -c:v h263 -g 15 -f h263 '" + dir_ +
                 "/room.h263'").code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 1 -c:a libopus '" + dir_ +
                 "/a.ogg'").code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i sine=frequency=1000:sample_rate=8000:duration=3 -ac 1 -c:a pcm_mulaw '" + dir_ +
                 "/b.wav'").code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i sine=frequency=700:sample_rate=32000:duration=3 -ac 1 -c:a aac -f adts '" + dir_ +
                 "/c.aac'").code, 0);
  }
  static std::string dir_;
};
std::string RectoolTest::dir_;

TEST_F(RectoolTest, DemoMakesAPlayableMeeting) {
  std::string out = dir_ + "/demo";
  ShellRun r = Sh(Rectool() + " demo '" + out + "'");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
  std::string mp4 = out + "/demo.mp4";
  ASSERT_TRUE(Exists(mp4));
  EXPECT_EQ(Probe(mp4, "v:0", "stream=codec_name,width,height,r_frame_rate"), "h264,1920,1080,15/1");
  EXPECT_EQ(Probe(mp4, "a:0", "stream=codec_name,sample_rate,channels"), "aac,32000,1");
  EXPECT_EQ(Sh("ffmpeg -v error -i '" + mp4 + "' -f null -").out, "");
  // The WAV copy is alice's decoded audio alone (the demo marks her frames):
  // the whole 12 s meeting, her 440 Hz tone while she speaks (after the
  // decoder's first second of silence for a new source), silence while the
  // others speak, and never their tones.
  EXPECT_EQ(Probe(out + "/demo.wav", "a:0", "stream=codec_name,sample_rate,channels"), "pcm_s16le,32000,1");
  const std::vector<s16> pcm = WavSamples(out + "/demo.wav");
  EXPECT_NEAR(pcm.size() / 32000.0, 12.0, 0.1);
  struct Span {
    double from, to;
    bool speaking;
  };
  const Span kSpans[] = {{1.2, 2.4, true}, {2.6, 7.4, false}, {7.6, 9.9, true}, {10.1, 11.9, false}};
  for (const Span& sp : kSpans) {
    SCOPED_TRACE(std::to_string(sp.from) + " s");
    const double alice = tonetest::ToneAmplitude(pcm, 440, sp.from, sp.to);
    if (sp.speaking) {
      EXPECT_GT(alice, 5000);
    } else {
      EXPECT_LT(alice, 50);
    }
    EXPECT_LT(tonetest::ToneAmplitude(pcm, 660, sp.from, sp.to), 50);
    EXPECT_LT(tonetest::ToneAmplitude(pcm, 880, sp.from, sp.to), 50);
  }
}

TEST_F(RectoolTest, RecordsFilesThenTransfersAndInspects) {
  std::string base = dir_ + "/meeting";
  ShellRun r = Sh(Rectool() + " record --wav-port 1 --start 1=1000 '" + base + "' video:0:'" + dir_ + "/cam.mp4' video:1:'" + dir_ +
             "/room.h263' audio:0:'" + dir_ + "/a.ogg' audio:1:'" + dir_ + "/b.wav' audio:2:'" + dir_ + "/c.aac'");
  ASSERT_EQ(r.code, 0) << r.out;

  ShellRun in = Sh(Rectool() + " inspect '" + base + ".tmp' --json");
  ASSERT_EQ(in.code, 0) << in.out;
  EXPECT_NE(in.out.find("\"complete\": true"), std::string::npos) << in.out;
  // 75 pictures of the camera; the room system joins a second late.
  EXPECT_NE(in.out.find("\"kind\": \"video\", \"port\": 0, \"payloadTypes\": [106], \"audioModes\": [], \"frames\": 75"),
            std::string::npos) << in.out;
  EXPECT_NE(in.out.find("\"kind\": \"video\", \"port\": 1, \"payloadTypes\": [34]"), std::string::npos);
  EXPECT_NE(in.out.find("\"payloadTypes\": [120], \"audioModes\": [24]"), std::string::npos);
  EXPECT_NE(in.out.find("\"payloadTypes\": [0], \"audioModes\": [6], \"frames\": 100"), std::string::npos);
  EXPECT_NE(in.out.find("\"payloadTypes\": [102], \"audioModes\": [16]"), std::string::npos);
  EXPECT_NE(in.out.find("layout change: 2 video streams"), std::string::npos);

  std::string dest = dir_ + "/out";
  Sh("mkdir -p '" + dest + "'");
  ShellRun t = Sh(Rectool() + " transfer --wav '" + base + ".tmp' '" + dest + "'");
  ASSERT_EQ(t.code, 0) << t.out;
  std::string mp4 = dest + "/meeting.mp4";
  ASSERT_TRUE(Exists(mp4)) << t.out;
  EXPECT_NE(t.out.find(mp4), std::string::npos);
  EXPECT_EQ(Probe(mp4, "v:0", "stream=codec_name,width,height"), "h264,1920,1080");
  EXPECT_EQ(Probe(mp4, "a:0", "stream=codec_name,sample_rate,channels"), "aac,32000,1");
  // The room system joins at 1 s and shows its 3 s of 15 fps pictures.
  double seconds = std::atof(Probe(mp4, "v:0", "stream=duration").c_str());
  EXPECT_NEAR(seconds, 4.0, 0.5);
  // The WAV copy, beside the record file, holds port 1 alone: its 3 s with
  // the 1000 Hz tone (after the decoder's silence for a new source, 50
  // frames of 30 ms), none of the 440 Hz and 700 Hz of ports 0 and 2.
  const std::vector<s16> wav = WavSamples(base + ".wav");
  EXPECT_NEAR(wav.size() / 32000.0, 3.0, 0.2);
  EXPECT_LT(tonetest::ToneAmplitude(wav, 1000, 0.1, 1.4), 50);
  EXPECT_GT(tonetest::ToneAmplitude(wav, 1000, 1.6, 2.9), 3000);  // ffmpeg's sine: 1/8 of full scale
  EXPECT_LT(tonetest::ToneAmplitude(wav, 440, 0, 3), 50);
  EXPECT_LT(tonetest::ToneAmplitude(wav, 700, 0, 3), 50);

  ShellRun a = Sh(Rectool() + " analyze '" + mp4 + "'");
  EXPECT_EQ(a.code, 0) << a.out;
  EXPECT_NE(a.out.find("1920x1080 at 15 fps"), std::string::npos) << a.out;
}

TEST_F(RectoolTest, InspectReadsADamagedFileAsFarAsItIsWhole) {
  std::string base = dir_ + "/cut";
  ASSERT_EQ(Sh(Rectool() + " record '" + base + "' audio:0:'" + dir_ + "/b.wav'").code, 0);
  // Cut the file in the middle of its last frame, as a crash would.
  struct stat st;
  ASSERT_EQ(stat((base + ".tmp").c_str(), &st), 0);
  ASSERT_EQ(truncate((base + ".tmp").c_str(), st.st_size - 50), 0);
  ShellRun in = Sh(Rectool() + " inspect '" + base + ".tmp'");
  EXPECT_EQ(in.code, 0) << in.out;
  EXPECT_NE(in.out.find("damaged"), std::string::npos) << in.out;
  EXPECT_NE(in.out.find("after frame 99"), std::string::npos) << in.out;
}

TEST_F(RectoolTest, BadInputGivesAOneLineErrorAndNonZeroExit) {
  struct Case {
    const char* what;
    std::string args;
    const char* says;
  } const kCases[] = {
      {"missing input", "record '" + dir_ + "/x' video:0:'" + dir_ + "/nope.mp4'", "cannot open"},
      {"unreadable media", "record '" + dir_ + "/x' video:0:'" + dir_ + "/a.ogg'", "no video stream"},
      {"not media", "record '" + dir_ + "/x' audio:0:'" + RT_SOURCE_DIR + "/README.md'", "rectool:"},
      {"bad input syntax", "record '" + dir_ + "/x' sound:0:'" + dir_ + "/a.ogg'", "video or audio"},
      {"directory missing", "record '" + dir_ + "/no/such/dir/x' audio:0:'" + dir_ + "/b.wav'", "cannot record"},
      {"transfer into a missing dir", "transfer '" + dir_ + "/cut.tmp' '" + dir_ + "/nowhere'", "not a directory"},
      {"transfer of a missing file", "transfer '" + dir_ + "/nothing.tmp' '" + dir_ + "'", "no such record file"},
      {"inspect of a non-record file", "inspect '" + std::string(RT_SOURCE_DIR) + "/cmake/empty.cpp'", "rectool:"},
      {"inspect of a text file", "inspect '" + std::string(RT_SOURCE_DIR) + "/README.md'", "is not a record file"},
      {"inspect of a missing file", "inspect '" + dir_ + "/nothing.tmp'", "no such record file"},
      {"transfer of a directory", "transfer '" + dir_ + "' '" + dir_ + "'", "is a directory"},
      {"audio port the mixer does not take", "record '" + dir_ + "/x' audio:6:'" + dir_ + "/b.wav'",
       "audio PORT must be 0-5"},
      {"window beyond the layout", "record '" + dir_ + "/x' video:0:'" + dir_ + "/cam.mp4':1", "WINDOW 1 is not below 1"},
      {"analyze of a non-MP4 file", "analyze '" + dir_ + "/b.wav'", "not a readable MP4"},
      {"unknown command", "frobnicate", "unknown command"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ShellRun r = Sh(Rectool() + " " + c.args);
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(code "), std::string::npos) << "said in words: " << r.out;
  }
  EXPECT_FALSE(Exists(dir_ + "/x.tmp")) << "refused at the door, nothing recorded";
}

TEST_F(RectoolTest, ARecordingIsNeverOverwritten) {
  const std::string base = dir_ + "/keep";
  ASSERT_EQ(Sh(Rectool() + " record '" + base + "' audio:0:'" + dir_ + "/b.wav'").code, 0);
  const std::string before = Sh("cat '" + base + ".tmp' | md5sum").out;
  ShellRun again = Sh(Rectool() + " record '" + base + "' audio:0:'" + dir_ + "/c.aac'");
  EXPECT_EQ(again.code, 1) << again.out;
  EXPECT_NE(again.out.find("already exists"), std::string::npos) << again.out;
  EXPECT_EQ(Sh("cat '" + base + ".tmp' | md5sum").out, before);
  ShellRun forced = Sh(Rectool() + " record --force '" + base + "' audio:0:'" + dir_ + "/c.aac'");
  EXPECT_EQ(forced.code, 0) << forced.out;
  EXPECT_NE(Sh("cat '" + base + ".tmp' | md5sum").out, before);
  ShellRun in = Sh(Rectool() + " inspect --json '" + base + ".tmp'");
  EXPECT_NE(in.out.find("\"payloadTypes\": [102]"), std::string::npos) << "the new recording: " << in.out;
}

// A recorder that crashed leaves its file ending inside a frame: the transfer
// takes everything before the cut and is done, with a warning.
TEST_F(RectoolTest, ARecordingCutShortIsTransferredWithAWarning) {
  const std::string base = dir_ + "/crash";
  ASSERT_EQ(Sh(Rectool() + " record '" + base + "' video:0:'" + dir_ + "/cam.mp4' audio:0:'" + dir_ + "/b.wav'").code, 0);
  struct stat st;
  ASSERT_EQ(stat((base + ".tmp").c_str(), &st), 0);
  ASSERT_EQ(truncate((base + ".tmp").c_str(), st.st_size - 30), 0);
  const std::string dest = dir_ + "/crash-out";
  Sh("rm -rf '" + dest + "' && mkdir -p '" + dest + "'");
  ShellRun t = Sh(Rectool() + " transfer '" + base + ".tmp' '" + dest + "'");
  EXPECT_EQ(t.code, 0) << t.out;
  EXPECT_NE(t.out.find("warning"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("cut short"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("transfer error"), std::string::npos) << t.out;
  const std::string mp4 = dest + "/crash.mp4";
  ASSERT_TRUE(Exists(mp4)) << t.out;
  EXPECT_EQ(Sh("ffmpeg -v error -i '" + mp4 + "' -f null -").out, "");
  EXPECT_NEAR(std::atof(Probe(mp4, "v:0", "stream=duration").c_str()), 3.0, 0.5);

  Sh("rm -rf '" + dest + "' && mkdir -p '" + dest + "'");
  int code = -1;
  std::vector<nlohmann::json> lines = JsonLinesOf(Rectool() + " transfer --json '" + base + ".tmp' '" + dest + "'", &code);
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(lines.empty());
  const nlohmann::json& result = lines.back();
  EXPECT_EQ(result["errorId"], 401);
  EXPECT_EQ(result["cutShort"], true);
  EXPECT_EQ(result["files"], nlohmann::json(std::vector<std::string>{mp4}));
  EXPECT_EQ(lines[lines.size() - 2]["percent"], 100);

  // A file that ends where a frame ends is whole: a 401 there is no cut.
  ASSERT_EQ(truncate((base + ".tmp").c_str(), 156), 0);
  lines = JsonLinesOf(Rectool() + " transfer --json '" + base + ".tmp' '" + dest + "'", &code);
  EXPECT_EQ(code, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back()["cutShort"].is_null());
  EXPECT_EQ(lines.back()["files"], nlohmann::json::array()) << "the deleted MP4 is not listed";
}

// On a terminal (a pseudo-terminal here) the person sees only what rectool
// prints: none of the library's log lines, and a progress bar that ends full.
TEST_F(RectoolTest, OnATerminalOnlyTheToolSpeaksAndTheBarEndsFull) {
  const std::string base = dir_ + "/tty";
  const std::string dest = dir_ + "/tty-out";
  Sh("rm -rf '" + dest + "' && mkdir -p '" + dest + "'");
  const auto onTerminal = [](const std::string& cmd) { return Sh("script -qec \"" + cmd + "\" /dev/null"); };
  ShellRun rec = onTerminal(Rectool() + " record '" + base + "' audio:0:'" + dir_ + "/b.wav'");
  ASSERT_EQ(rec.code, 0) << rec.out;
  ShellRun t = onTerminal(Rectool() + " transfer '" + base + ".tmp' '" + dest + "'");
  ASSERT_EQ(t.code, 0) << t.out;
  for (const ShellRun* r : {&rec, &t}) {
    EXPECT_EQ(r->out.find("[ MCtrl ]"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("VexRegistModule"), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find(">>>"), std::string::npos) << r->out;
  }
  const size_t bar = t.out.rfind("%  ");
  ASSERT_NE(bar, std::string::npos) << t.out;
  ASSERT_GE(bar, 5u);
  EXPECT_EQ(t.out.substr(bar - 5, 5), "100.0") << "the last state drawn: " << t.out;
}

// An interrupted transfer leaves none of its files, and says each once.
TEST_F(RectoolTest, InterruptedTransferLeavesNoFileBehind) {
  const std::string base = dir_ + "/stopped";
  ASSERT_EQ(Sh(Rectool() + " record --wav-port 0 '" + base + "' video:0:'" + dir_ + "/cam.mp4' audio:0:'" + dir_ +
               "/b.wav'").code, 0);
  const std::string dest = dir_ + "/stopped-out";
  Sh("rm -rf '" + dest + "' && mkdir -p '" + dest + "'");
  const std::string log = dir_ + "/stopped.log";
  const std::string cmd = Rectool() + " transfer --wav '" + base + ".tmp' '" + dest + "'";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >'" + log + "' 2>&1").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 2000 && !Exists(dest + "/stopped.mp4"); ++i) usleep(2000);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string out = Sh("cat '" + log + "'").out;
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the transfer ended before the interrupt: " << out;
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_FALSE(Exists(dest + "/stopped.mp4")) << out;
  EXPECT_FALSE(Exists(base + ".wav")) << out;
  EXPECT_EQ(out.find("kept"), std::string::npos) << out;
}

TEST_F(RectoolTest, ATransferThatCannotBeDoneSaysWhy) {
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // A header that reads well but names mode 3, then room for a frame.
  std::string mode3(156 + 200, '\0');
  mode3[0] = 1, mode3[4] = static_cast<char>(156), mode3[24] = 3;
  write(dir_ + "/mode3.tmp", mode3);
  write(dir_ + "/tiny.tmp", std::string(100, '\1'));
  write(dir_ + "/a.tmpx", mode3);
  const std::string deep = dir_ + "/" + std::string(150, 'd');
  std::filesystem::create_directories(deep);
  const std::string long_path = deep + "/" + std::string(130, 'n') + ".tmp";
  write(long_path, mode3);
  struct Case {
    const char* what;
    std::string tmp;
    const char* says;
  } const kCases[] = {
      {"name not ending in .tmp", dir_ + "/a.tmpx", "must end in .tmp"},
      {"file under one frame", dir_ + "/tiny.tmp", "too small to hold one frame (100 bytes)"},
      {"path of about 300 characters", long_path, "path is too long"},
      {"unsupported mode", dir_ + "/mode3.tmp", "recording mode 3 is not supported"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ShellRun r = Sh(Rectool() + " transfer '" + c.tmp + "' '" + dir_ + "'");
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
  }
}

TEST_F(RectoolTest, InterruptedRecordingLeavesAReadableFile) {
  std::string base = dir_ + "/live";
  std::string cmd = Rectool() + " record --realtime '" + base + "' audio:0:'" + dir_ + "/b.wav'";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Interrupt once the recording has begun (bounded wait for the file).
  for (int i = 0; i < 200 && !Exists(base + ".tmp"); ++i) usleep(10000);
  usleep(500000);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ShellRun in = Sh(Rectool() + " inspect '" + base + ".tmp'");
  EXPECT_EQ(in.code, 0) << in.out;
  EXPECT_NE(in.out.find("The file is whole"), std::string::npos) << in.out;
}

TEST_F(RectoolTest, TransferJsonReportsProgressFilesAndTheResult) {
  std::string base = dir_ + "/json";
  ASSERT_EQ(Sh(Rectool() + " record '" + base + "' video:0:'" + dir_ + "/cam.mp4' audio:0:'" + dir_ + "/b.wav'").code, 0);
  std::string dest = dir_ + "/json-out";
  Sh("rm -rf '" + dest + "' && mkdir -p '" + dest + "'");
  int code = -1;
  std::vector<nlohmann::json> lines = JsonLinesOf(Rectool() + " transfer --json --wav '" + base + ".tmp' '" + dest + "'",
                                                  &code);
  EXPECT_EQ(code, 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front()["type"], "start");
  int lastPercent = -1;
  std::vector<std::string> files;
  for (const nlohmann::json& j : lines) {
    EXPECT_EQ(j["record"], base + ".tmp");
    if (j["type"] == "progress") {
      int percent = j["percent"];
      EXPECT_GT(percent, lastPercent);  // rises, each value once
      lastPercent = percent;
    } else if (j["type"] == "file") {
      files.push_back(j["path"]);
      EXPECT_EQ(j["kind"], files.back().substr(files.back().size() - 3));
    }
  }
  EXPECT_EQ(lastPercent, 100);
  const nlohmann::json& result = lines.back();
  ASSERT_EQ(result["type"], "result");
  EXPECT_EQ(result["errorId"], 0);
  EXPECT_EQ(result["meaning"], "success");
  std::string mp4 = dest + "/json.mp4";
  EXPECT_EQ(result["files"], nlohmann::json(files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], mp4);
  EXPECT_EQ(files[1].substr(files[1].size() - 8), "json.wav");
  EXPECT_EQ(Probe(mp4, "v:0", "stream=codec_name,width,height"), "h264,1920,1080");

  // inspect --json: one object describing the same recording.
  ShellRun in = Sh("{ " + Rectool() + " inspect --json '" + base + ".tmp' 2>/dev/null; }");
  nlohmann::json report = nlohmann::json::parse(in.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << in.out;
  EXPECT_EQ(report["complete"], true);
  EXPECT_EQ(report["streams"].size(), 2u);
  EXPECT_EQ(report["frames"], 75 + 100);  // 3 s of 25 fps video, 20 ms G.711 frames
}

TEST_F(RectoolTest, TransferJsonCarriesTheErrorIdOfAFailedTransfer) {
  // A record file with its header and no frame: transfer error 404.
  std::string base = dir_ + "/empty";
  ASSERT_EQ(Sh(Rectool() + " record '" + base + "' audio:0:'" + dir_ + "/b.wav'").code, 0);
  ASSERT_EQ(truncate((base + ".tmp").c_str(), 156), 0);
  std::string dest = dir_ + "/empty-out";
  Sh("mkdir -p '" + dest + "'");
  int code = -1;
  std::vector<nlohmann::json> lines =
      JsonLinesOf(Rectool() + " transfer --json '" + base + ".tmp' '" + dir_ + "/nothing.tmp' '" + dest + "'", &code);
  EXPECT_EQ(code, 1);
  std::vector<nlohmann::json> results;
  for (const nlohmann::json& j : lines) {
    if (j["type"] == "result") results.push_back(j);
    if (j["type"] == "progress") {
      EXPECT_LT(j["percent"], 100);
    }
  }
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["errorId"], 404);
  EXPECT_EQ(results[0]["meaning"], "the record file holds no frame");
  EXPECT_FALSE(Exists(dest + "/empty.mp4"));  // removed before the callback
  EXPECT_TRUE(results[1]["errorId"].is_null());
  EXPECT_TRUE(results[1]["setupCode"].is_null());
  EXPECT_EQ(results[1]["meaning"], "no such record file");
}

TEST_F(RectoolTest, LayoutsDrawsEveryLayoutIntoOnePicture) {
  const std::string png = dir_ + "/layouts.png";
  ShellRun r = Sh(Rectool() + " layouts '" + png + "'");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(": 30 layouts ("), std::string::npos) << r.out;
  // Six thumbnails of 240x135 per row, five rows with their labels.
  EXPECT_EQ(Probe(png, "v:0", "stream=codec_name,width,height"), "png,1510,905");
}

TEST_F(RectoolTest, EveryCommandAnswersHelpAndTheToolItsVersion) {
  for (const char* command : {"demo", "record", "transfer", "inspect", "analyze", "layouts", "submit", "worker", "jobs"}) {
    SCOPED_TRACE(command);
    for (const std::string& ask : {std::string(command) + " --help", std::string(command) + " -h",
                                   std::string("help ") + command}) {
      ShellRun r = Sh(Rectool() + " " + ask);
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(r.out.rfind(std::string("usage: rectool ") + command, 0), 0u) << r.out;
    }
  }
  ShellRun help = Sh(Rectool() + " --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit codes: 0 success; 1"), std::string::npos) << help.out;
  EXPECT_EQ(Sh(Rectool()).code, 2);
  ShellRun version = Sh(Rectool() + " --version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("rectool ") + RECORDTRANSFER_VERSION_STRING + " (librecordtransfer " +
                             RECORDTRANSFER_VERSION_STRING + ")\n");
}

}  // namespace
