// The MP4 of a meeting made while it is recorded (transfer --follow,
// record --mp4) and of a recording in pieces, checked with ffmpeg against a
// transfer of the finished recording: the same pictures and the same
// participants' tones at the same times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ToneAmplitude.h"
#include "support/AvOnsets.h"
#include "tools/ToolShell.h"

namespace {

constexpr double kMeetingS = 4;
// The two participants' tones; the second joins at 2 s.
constexpr double kToneA = 440, kToneB = 1000;
constexpr double kJoinB = 2.0;

// Seconds since the epoch from the shell's clock, written to `file` by `date`.
double ReadStamp(const std::string& file) {
  ShellRun r = Sh("cat '" + file + "'");
  return r.code == 0 ? std::atof(r.out.c_str()) : NAN;
}

// The first time (20 ms steps, 40 ms windows) the tone stands out of the
// 32 kHz mono sound; NAN when it never does.
double ToneOnset(const std::vector<s16>& pcm, double hz) {
  for (double t = 0; t + 0.04 <= pcm.size() / 32000.0; t += 0.02) {
    if (tonetest::ToneAmplitude(pcm, hz, t, t + 0.04) > 1000) return t;
  }
  return NAN;
}

class RectoolFollowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::string(::testing::TempDir()) + "rectool_follow_" + std::to_string(getpid());
    ASSERT_EQ(Sh("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").code, 0);
    const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
    // Every picture a luma of its own (key pictures only, so a piece of
    // the recording starts with a whole picture), and two tones.
    ASSERT_EQ(Sh(ff + "-f lavfi -i color=c=black:size=320x240:rate=15:duration=4,format=yuv420p,"
                      "geq=lum='30+mod(N*3\\,180)':cb=128:cr=128 -c:v libx264 -g 1 -bf 0 '" + dir_ + "/v.mp4'")
                  .code,
              0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 -ac 1 -c:a pcm_mulaw '" + dir_ +
                 "/a.wav'").code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i sine=frequency=1000:sample_rate=8000:duration=2 -ac 1 -c:a pcm_mulaw '" + dir_ +
                 "/b.wav'").code, 0);
  }
  static std::string Inputs() {
    return " video:0:'" + dir_ + "/v.mp4' audio:0:'" + dir_ + "/a.wav' audio:1:'" + dir_ + "/b.wav' --start 1=2000";
  }
  static std::string Mkdir(const std::string& name) {
    const std::string d = dir_ + "/" + name;
    Sh("rm -rf '" + d + "' && mkdir -p '" + d + "'");
    return d;
  }
  // The one MP4 a transfer left in dir.
  static std::string OnlyMp4(const std::string& dir) {
    ShellRun r = Sh("ls '" + dir + "'/*.mp4");
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "exactly one MP4: " << r.out;
    return r.out.substr(0, r.out.find('\n'));
  }
  // Pictures and sound of `mp4` against those of `ref`: the same picture
  // count and picture by picture the same brightness, each participant's
  // tone starting at the same time (or never), and the same duration.
  // whole: the meeting was recorded to its end, the second tone included.
  static void ExpectSameMeeting(const std::string& mp4, const std::string& ref, bool whole = true) {
    EXPECT_EQ(Sh("ffmpeg -v error -i '" + mp4 + "' -f null - 2>&1").out, "") << "decodes cleanly";
    const std::vector<avonsets::Picture> got = avonsets::DecodePictures(mp4);
    const std::vector<avonsets::Picture> want = avonsets::DecodePictures(ref);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].t, want[i].t, 0.001) << "picture " << i;
      EXPECT_NEAR(got[i].luma, want[i].luma, 1.5) << "picture " << i;
    }
    const std::vector<s16> gotPcm = avonsets::DecodeSound(mp4, 32000);
    const std::vector<s16> wantPcm = avonsets::DecodeSound(ref, 32000);
    for (double hz : {kToneA, kToneB}) {
      SCOPED_TRACE(hz);
      const double got = ToneOnset(gotPcm, hz), want = ToneOnset(wantPcm, hz);
      EXPECT_EQ(std::isnan(got), std::isnan(want));
      if (!std::isnan(want)) EXPECT_NEAR(got, want, 0.021);
    }
    if (whole) EXPECT_NEAR(ToneOnset(wantPcm, kToneB) - ToneOnset(wantPcm, kToneA), kJoinB, 0.1);
    EXPECT_NEAR(std::atof(Probe(mp4, "v:0", "format=duration").c_str()),
                std::atof(Probe(ref, "v:0", "format=duration").c_str()), 0.07);
  }
  static std::string dir_;
};
std::string RectoolFollowTest::dir_;

// The meeting is recorded in real time while its MP4 is made, by a follower
// in another process and by the recording process itself. The MP4 must be
// complete within 5 s of the last frame: the promise to a host that hands
// the file on when the meeting ends. The follower works through the
// meeting as it comes, so at the end only the last pictures still in the
// pipeline remain; 5 s is that with a wide margin for a loaded machine, not
// a speed figure.
TEST_F(RectoolFollowTest, AMeetingFollowedLiveIsCompleteSoonAfterItsEndAndMatchesTheFinishedTransfer) {
  struct Case {
    const char* what;
    bool sameProcess;
  } const kCases[] = {
      {"transfer --follow beside record --realtime", false},
      {"record --realtime --mp4", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string base = dir_ + (c.sameProcess ? "/inproc" : "/live");
    const std::string out = Mkdir(c.sameProcess ? "inproc_mp4" : "live_mp4");
    Sh("rm -f '" + base + ".tmp' '" + base + ".end'");
    double delayS = NAN;
    if (c.sameProcess) {
      ShellRun rec = Sh(Rectool() + " record --realtime --mp4 '" + out + "' '" + base + "'" + Inputs());
      ASSERT_EQ(rec.code, 0) << rec.out;
      const size_t at = rec.out.find("MP4 complete ");
      ASSERT_NE(at, std::string::npos) << rec.out;
      delayS = std::atof(rec.out.c_str() + at + 13);
    } else {
      // The follower starts first and waits for the recording to appear.
      const std::string follow = "( " + Rectool() + " transfer --follow '" + base + ".tmp' '" + out + "' > '" + dir_ +
                                 "/follow.log' 2>&1; echo $? > '" + dir_ + "/follow.code'; date +%s.%N > '" + dir_ +
                                 "/follow.done' ) > /dev/null 2>&1 &";
      Sh("rm -f '" + dir_ + "/follow.done' '" + dir_ + "/follow.code'");
      ASSERT_EQ(Sh(follow).code, 0);
      ShellRun rec = Sh(Rectool() + " record --realtime '" + base + "'" + Inputs() + " && date +%s.%N > '" + dir_ +
                        "/recorded'");
      ASSERT_EQ(rec.code, 0) << rec.out;
      // Bounded: a follower that never ends fails here, not by hanging.
      for (int i = 0; i < 1200 && !Exists(dir_ + "/follow.done"); ++i) usleep(50 * 1000);
      ASSERT_TRUE(Exists(dir_ + "/follow.done")) << Sh("cat '" + dir_ + "/follow.log'").out;
      EXPECT_EQ(Sh("cat '" + dir_ + "/follow.code'").out, "0\n") << Sh("cat '" + dir_ + "/follow.log'").out;
      delayS = ReadStamp(dir_ + "/follow.done") - ReadStamp(dir_ + "/recorded");
    }
    EXPECT_LE(delayS, 5.0) << "seconds from the last frame to the complete MP4";
    const std::string ref = Mkdir(c.sameProcess ? "inproc_ref" : "live_ref");
    ShellRun t = Sh(Rectool() + " transfer '" + base + ".tmp' '" + ref + "'");
    ASSERT_EQ(t.code, 0) << t.out;
    ExpectSameMeeting(OnlyMp4(out), OnlyMp4(ref));
    EXPECT_NEAR(std::atof(Probe(OnlyMp4(out), "v:0", "format=duration").c_str()), kMeetingS, 0.25);
  }
}

// A recorder killed mid-meeting leaves no end marker: the follower ends by
// its quiet-time limit with an MP4 of everything that was recorded.
TEST_F(RectoolFollowTest, AFollowerOfAKilledRecorderEndsByItsQuietTimeLimitWithAPlayableMp4) {
  const std::string base = dir_ + "/killed";
  const std::string out = Mkdir("killed_mp4");
  Sh("rm -f '" + base + ".tmp' '" + base + ".end' '" + dir_ + "/killed.done'");
  ASSERT_EQ(Sh("( " + Rectool() + " transfer --follow --quiet-limit 1.5 '" + base + ".tmp' '" + out + "' > '" + dir_ +
               "/killed.log' 2>&1; echo $? > '" + dir_ + "/killed.done' ) > /dev/null 2>&1 &")
                .code,
            0);
  ShellRun rec = Sh(Rectool() + " record --realtime '" + base + "'" + Inputs() + " > /dev/null 2>&1 & pid=$!; " +
                    "sleep 2.5; kill -9 $pid; wait $pid; echo killed");
  ASSERT_NE(rec.out.find("killed"), std::string::npos);
  ASSERT_FALSE(Exists(base + ".end")) << "a killed recorder leaves no marker";
  for (int i = 0; i < 1200 && !Exists(dir_ + "/killed.done"); ++i) usleep(50 * 1000);
  const std::string log = Sh("cat '" + dir_ + "/killed.log'").out;
  ASSERT_TRUE(Exists(dir_ + "/killed.done")) << log;
  EXPECT_EQ(Sh("cat '" + dir_ + "/killed.done'").out, "0\n") << log;
  // Everything recorded: the same as a transfer of what the recorder left.
  const std::string ref = Mkdir("killed_ref");
  ShellRun t = Sh(Rectool() + " transfer '" + base + ".tmp' '" + ref + "'");
  ASSERT_EQ(t.code, 0) << t.out;
  ExpectSameMeeting(OnlyMp4(out), OnlyMp4(ref), false);
  const double seconds = std::atof(Probe(OnlyMp4(out), "v:0", "format=duration").c_str());
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, kMeetingS - 0.5);
}

// A size limit splits the recording into three pieces; the transfer of its
// first file gives one MP4 of the whole meeting, the same as a transfer of
// the same meeting recorded in one file. A missing middle piece is reported
// and the rest transferred.
TEST_F(RectoolFollowTest, ARecordingInThreePiecesTransfersIntoOneContinuousMp4) {
  const std::string whole = dir_ + "/whole";
  ASSERT_EQ(Sh(Rectool() + " record --force '" + whole + "'" + Inputs()).code, 0);
  const long long size = std::atoll(Sh("stat -c %s '" + whole + ".tmp'").out.c_str());
  const std::string split = dir_ + "/split";
  ShellRun rec = Sh(Rectool() + " record --force --max-size " + std::to_string(size / 3 + 2000) + " '" + split + "'" +
                    Inputs());
  ASSERT_EQ(rec.code, 0) << rec.out;
  ASSERT_TRUE(Exists(split + "-2.tmp"));
  ASSERT_FALSE(Exists(split + "-3.tmp")) << "three pieces";

  const std::string ref = Mkdir("whole_mp4");
  ASSERT_EQ(Sh(Rectool() + " transfer '" + whole + ".tmp' '" + ref + "'").code, 0);
  const std::string out = Mkdir("split_mp4");
  ShellRun t = Sh(Rectool() + " transfer '" + split + ".tmp' '" + out + "'");
  ASSERT_EQ(t.code, 0) << t.out;
  ExpectSameMeeting(OnlyMp4(out), OnlyMp4(ref));
  EXPECT_NEAR(std::atof(Probe(OnlyMp4(out), "v:0", "format=duration").c_str()), kMeetingS, 0.25);

  ASSERT_EQ(Sh("rm '" + split + "-1.tmp'").code, 0);
  const std::string gap = Mkdir("gap_mp4");
  ShellRun g = Sh(Rectool() + " transfer '" + split + ".tmp' '" + gap + "'");
  EXPECT_EQ(g.code, 0) << g.out;
  EXPECT_NE(g.out.find("piece 1 of the recording (" + split + "-1.tmp) is missing"), std::string::npos) << g.out;
  const std::string mp4 = OnlyMp4(gap);
  EXPECT_EQ(Sh("ffmpeg -v error -i '" + mp4 + "' -f null - 2>&1").out, "");
  // The last piece is there, in its place: the meeting keeps its length
  // (the missing part is a gap, not cut out), and the first participant's
  // tone goes on to its end.
  EXPECT_NEAR(std::atof(Probe(mp4, "v:0", "format=duration").c_str()), kMeetingS, 0.25);
  const std::vector<s16> pcm = avonsets::DecodeSound(mp4, 32000);
  EXPECT_GT(tonetest::ToneAmplitude(pcm, kToneA, kMeetingS - 0.5, kMeetingS - 0.1), 1000);
}

}  // namespace
