// Whole transfers through the facade: recordings made by the library's own
// recorder from ffmpeg-encoded streams become MP4 files checked by ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Platform.h"
#include "recordtransfer/ZovRecordTransfer.h"
#include "recordtransfer/rt_console.h"
#include "recordtransfer/rt_results.h"
#include "transfer/TransferRegistry.h"
#include "transfer/TransferWrapper.h"
#include "transfer/TransferTestMedia.h"

namespace {

using namespace transtest;
namespace fs = std::filesystem;

std::wstring W(const std::string& s) { return plat::Utf8ToWide(s.c_str()); }

double Num(const mp4test::ProbeMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? -1.0 : atof(it->second.c_str());
}

std::string Str(const mp4test::ProbeMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// Index of the first stream of a kind in ffprobe's flat output, or -1.
int StreamIndex(const mp4test::ProbeMap& m, const char* kind) {
  for (int i = 0; i < 4; ++i) {
    if (Str(m, "streams.stream." + std::to_string(i) + ".codec_type") == kind) return i;
  }
  return -1;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class TransferTest : public ::testing::Test {
 protected:
  // A test program is not a loaded library: start the codec libraries here.
  static void SetUpTestSuite() {
    static bool started = (initgloble(), true);
    (void)started;
  }
  void SetUp() override {
    ASSERT_EQ(facade.Init(), 0);
    out_dir = dir.File("out");
    fs::create_directories(out_dir);
  }

  // Prepares and starts a transfer; the result of SetDstFilePath.
  u16 Start(const std::string& tmp, const std::string& dst) {
    std::wstring wtmp = W(tmp), wdst = W(dst);
    const u16 r = facade.SetDstFilePath(wtmp.c_str(), wdst.data());
    if (r != 0) return r;
    EXPECT_EQ(facade.SetRecTransOverCB(OnTransferOver), 0);
    expected_callbacks = CallbackCount() + 1;
    EXPECT_EQ(facade.StartRecTrans(TRUE, TRUE), 0);
    return 0;
  }

  // Waits for the transfer-over callback (a guard against a hang, not a timing check).
  bool WaitOver(const std::function<void()>& poll = nullptr) {
    for (int i = 0; i < 60000 && CallbackCount() < expected_callbacks; ++i) {
      if (poll) poll();
      plat::SleepMs(5);
    }
    // A second callback would arrive within the reset's own sleeps.
    plat::SleepMs(300);
    EXPECT_EQ(CallbackCount(), expected_callbacks) << "exactly one transfer-over callback";
    return CallbackCount() >= expected_callbacks;
  }

  // Stops the running transfer once reading has begun (or it has ended).
  void StopOnceReading() {
    tagTransStatus status;
    for (int i = 0; i < 20000; ++i) {
      facade.GetTransStatus(status);
      if (status.dwReadSize > 156 || CallbackCount() >= expected_callbacks) break;
      plat::SleepMs(1);
    }
    EXPECT_EQ(facade.StartRecTrans(FALSE, TRUE), 0);
  }

  // One whole transfer; the error id.
  u32 Transfer(const std::string& tmp) {
    EXPECT_EQ(Start(tmp, out_dir), 0);
    if (!WaitOver()) return 0xFFFFFFFF;
    return Outcome().errorId;
  }

  std::string SmallRecording(const std::string& name, u32 ms = 1000) {
    return RecordMeeting(SmallMeeting(ms), dir.File(name));
  }

  TestDir dir;
  std::string out_dir;
  CZovRecordTransfer facade;
  int expected_callbacks = 0;
};

TEST_F(TransferTest, MultiPartyMeetingBecomesOnePlayableMp4) {
  MeetingPlan plan;
  StreamPlan v0, v1, v2, a0, a1, a2;
  v0.es = EsParams{"h264", 320, 240, 0};
  v0.video = true, v0.port = 0, v0.window = 0, v0.leaveMs = 6000;
  v0.lossFromMs = 2600, v0.lossToMs = 2900;  // a burst of video loss
  v1.es = EsParams{"mpeg4", 176, 144, 0};
  v1.video = true, v1.port = 1, v1.window = 1, v1.leaveMs = 6000;
  v2.es = EsParams{"h263", 176, 144, 0};
  v2.video = true, v2.port = 2, v2.window = 2, v2.joinMs = 2000, v2.leaveMs = 6000;  // joins late
  a0.es = EsParams{"alaw", 0, 0, 440};
  a0.port = 0, a0.leaveMs = 6000;
  a1.es = EsParams{"mulaw", 0, 0, 660};
  a1.port = 1, a1.leaveMs = 6000, a1.ssrcChangeMs = 3000;  // the source restarts
  a2.es = EsParams{"g722", 0, 0, 880};
  a2.port = 2, a2.joinMs = 2000, a2.leaveMs = 6000;
  plan.streams = {v0, v1, v2, a0, a1, a2};
  plan.pauseFromMs = 3500, plan.pauseToMs = 4500;
  plan.layoutType2FromMs = 4800;
  const std::string tmp = RecordMeeting(plan, dir.File("meeting"));

  ASSERT_EQ(Transfer(tmp), 0u);
  EXPECT_EQ(Outcome().tmp, tmp);
  EXPECT_EQ(Outcome().dst, out_dir + "/meeting.mp4");
  EXPECT_EQ(Outcome().bufSize, MAX_MC_PATH * sizeof(wchar_t));

  const mp4test::ProbeMap m = mp4test::Probe(Outcome().dst);
  const int v = StreamIndex(m, "video"), a = StreamIndex(m, "audio");
  ASSERT_GE(v, 0);
  ASSERT_GE(a, 0);
  const std::string vs = "streams.stream." + std::to_string(v) + ".";
  const std::string as = "streams.stream." + std::to_string(a) + ".";
  EXPECT_EQ(Str(m, vs + "codec_name"), "h264");
  EXPECT_EQ(Num(m, vs + "width"), 1920);
  EXPECT_EQ(Num(m, vs + "height"), 1080);
  EXPECT_EQ(Str(m, vs + "r_frame_rate"), "15/1");
  EXPECT_EQ(Str(m, as + "codec_name"), "aac");
  EXPECT_EQ(Str(m, as + "profile"), "LC");
  EXPECT_EQ(Num(m, as + "sample_rate"), 32000);
  EXPECT_EQ(Num(m, as + "channels"), 1);
  // 6 s recorded, 1 s of it paused.
  const double vdur = Num(m, vs + "duration"), adur = Num(m, as + "duration");
  EXPECT_NEAR(vdur, 5.0, 1.0);
  EXPECT_NEAR(adur, 5.0, 1.0);
  EXPECT_NEAR(vdur, adur, 0.1) << "video starts " << Str(m, vs + "start_time") << ", audio starts "
                               << Str(m, as + "start_time") << ", " << Str(m, vs + "nb_read_packets")
                               << " pictures, " << Str(m, as + "nb_read_packets") << " AAC frames";
  EXPECT_EQ(mp4test::DecodeErrors(Outcome().dst), "");

  // Each participant is heard while taking part (output time: the pause is
  // cut out, so recording time 4.5 s is output time 3.5 s). A new source
  // starts with 50 frames of silence (1.5 s of G.711, 1.8 s of G.722).
  const std::vector<s16> pcm = DecodeAudio(Outcome().dst);
  struct Tone {
    double hz, from_s, to_s;
    bool heard;
  } const kTones[] = {
      {440, 1.6, 2.4, true},  {660, 1.6, 2.4, true},  {880, 1.6, 2.4, false},  // before the late joiner speaks
      {440, 4.0, 4.8, true},  {880, 4.0, 4.8, true},                           // after the pause
      {660, 4.6, 4.95, true},                                                  // its new source, once settled
  };
  for (const Tone& t : kTones) {
    const double amp = ToneAmplitude(pcm, t.hz, t.from_s, t.to_s);
    SCOPED_TRACE(testing::Message() << t.hz << " Hz in [" << t.from_s << ", " << t.to_s << ") s: " << amp);
    if (t.heard) {
      EXPECT_GT(amp, 300.0);
    } else {
      EXPECT_LT(amp, 100.0);
    }
  }
  // Pictures, not black windows, before and after the pause.
  EXPECT_GT(MeanLuma(Outcome().dst, 1.0), 30.0);
  EXPECT_GT(MeanLuma(Outcome().dst, 4.5), 30.0);
}

TEST_F(TransferTest, FailedTransfersReportOnceAndLeaveTheOrchestratorReusable) {
  const std::string good = SmallRecording("good");
  // Header only: 156 bytes.
  const std::string header_only = dir.File("header.tmp");
  {
    std::string bytes = ReadWholeFile(good);
    std::ofstream(header_only, std::ios::binary).write(bytes.data(), 156);
  }
  // Header cut short: long enough to open, too short to hold a header.
  const std::string bad_header = dir.File("badhdr.tmp");
  {
    std::string bytes = ReadWholeFile(good);
    std::ofstream(bad_header, std::ios::binary).write(bytes.data(), 120);
  }
  // A crash of the recording host: the last frame is incomplete.
  const std::string truncated = dir.File("cut.tmp");
  {
    std::string bytes = ReadWholeFile(good);
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), bytes.size() - 50);
  }
  // A mode neither path knows.
  const std::string odd_mode = dir.File("mode3.tmp");
  {
    std::string bytes = ReadWholeFile(good);
    bytes[24] = 3;
    std::ofstream(odd_mode, std::ios::binary).write(bytes.data(), bytes.size());
  }

  struct Case {
    const char* name;
    std::string tmp;
    u32 error_id;
    bool keeps_mp4;
  } const kCases[] = {
      {"header only", header_only, 404, false},
      {"unreadable header", bad_header, 400, false},
      {"truncated last frame", truncated, 401, true},
      {"unknown mode", odd_mode, 400, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    EXPECT_EQ(Transfer(k.tmp), k.error_id);
    EXPECT_EQ(Outcome().tmp, k.tmp);
    tagTransStatus status;
    EXPECT_NE(facade.GetTransStatus(status), 0) << "no status record after a failure";
    EXPECT_EQ(status.dwTotalSize, 0u);
    if (k.keeps_mp4) {
      ASSERT_TRUE(fs::exists(Outcome().dst));
      const mp4test::ProbeMap m = mp4test::Probe(Outcome().dst);
      EXPECT_GE(StreamIndex(m, "video"), 0);
      EXPECT_NEAR(Num(m, "format.duration"), 1.0, 0.5);
      EXPECT_EQ(mp4test::DecodeErrors(Outcome().dst), "");
    } else {
      EXPECT_TRUE(FilesIn(out_dir).empty());
    }
    // The next transfer works.
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    EXPECT_EQ(Transfer(good), 0u);
    EXPECT_TRUE(fs::exists(out_dir + "/good.mp4"));
  }
}

TEST_F(TransferTest, OutputsAreNeverWrittenThroughALinkOrRefusedForADirectory) {
  const std::string tmp = SmallRecording("full", 1000);
  // A link with the output's name pointing out of the directory (here at a
  // device that fails every write), a dangling one, a directory.
  fs::create_symlink("/dev/full", out_dir + "/full.mp4");
  fs::create_symlink(dir.File("elsewhere.mp4"), out_dir + "/full(1).mp4");
  fs::create_directories(out_dir + "/full(2).mp4");
  EXPECT_EQ(Transfer(tmp), 0u);
  EXPECT_EQ(Outcome().dst, out_dir + "/full(3).mp4");
  EXPECT_TRUE(fs::is_symlink(out_dir + "/full.mp4"));
  EXPECT_FALSE(fs::exists(dir.File("elsewhere.mp4"))) << "written through the dangling link";
  EXPECT_EQ(mp4test::DecodeErrors(Outcome().dst), "");
}

TEST_F(TransferTest, ANameThatDoesNotEndInTmpIsRefused) {
  const std::string tmp = SmallRecording("rec", 1000);
  for (const char* name : {"a.tmpx", "a.tmp.bak", "tmp"}) {
    SCOPED_TRACE(name);
    const std::string odd = dir.File(name);
    fs::copy_file(tmp, odd, fs::copy_options::overwrite_existing);
    std::wstring wtmp = W(odd), wdst = W(out_dir);
    EXPECT_EQ(facade.SetDstFilePath(wtmp.c_str(), wdst.data()), RT_ERR_PATH);
  }
  EXPECT_TRUE(FilesIn(out_dir).empty());
}

TEST_F(TransferTest, StopDuringTransferEndsWith401) {
  const std::string tmp = SmallRecording("stopme", 3000);
  ASSERT_EQ(Start(tmp, out_dir), 0);
  StopOnceReading();
  ASSERT_TRUE(WaitOver());
  EXPECT_EQ(Outcome().errorId, RT_TRANS_ERR_READ);
  // A later stop request does not reach the next transfer.
  EXPECT_EQ(facade.StartRecTrans(FALSE, TRUE), 0);
  EXPECT_EQ(Transfer(tmp), 0u);
}

TEST_F(TransferTest, DestroyDuringTransferStillCallsBackOnce) {
  const std::string tmp = SmallRecording("cutoff", 3000);
  ASSERT_EQ(Start(tmp, out_dir), 0);
  tagTransStatus status;
  for (int i = 0; i < 20000; ++i) {
    facade.GetTransStatus(status);
    if (status.dwReadSize > 156 || CallbackCount() >= expected_callbacks) break;
    plat::SleepMs(1);
  }
  facade.Destroy();
  EXPECT_EQ(CallbackCount(), expected_callbacks);
  EXPECT_TRUE(Outcome().errorId == 401 || Outcome().errorId == 0) << Outcome().errorId;
  tagTransStatus s;
  EXPECT_EQ(facade.GetTransStatus(s), 2);
}

TEST_F(TransferTest, StatusShowsReadSizeGrowingToTheTotal) {
  tagTransStatus status;
  memset(&status, 0xAB, sizeof(status));
  EXPECT_NE(facade.GetTransStatus(status), 0) << "no status before the first transfer";
  EXPECT_EQ(status.dwTotalSize, 0u);
  EXPECT_EQ(status.achDstFile[0], '\0');

  const std::string tmp = SmallRecording("poll", 2000);
  ASSERT_EQ(Start(tmp, out_dir), 0);
  std::vector<u32> seen;
  u32 total = 0;
  ASSERT_TRUE(WaitOver([&] {
    tagTransStatus s;
    if (facade.GetTransStatus(s) == 0 && s.dwTotalSize != 0) {
      total = s.dwTotalSize;
      if (seen.empty() || seen.back() != s.dwReadSize) seen.push_back(s.dwReadSize);
    }
  }));
  EXPECT_EQ(Outcome().errorId, 0u);
  EXPECT_EQ(total, fs::file_size(tmp));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), total);
  // Zeroed after a successful transfer.
  EXPECT_EQ(facade.GetTransStatus(status), 0);
  EXPECT_EQ(status.dwTotalSize, 0u);
  EXPECT_EQ(status.dwReadSize, 0u);
}

TEST_F(TransferTest, TwelveTransfersThenThePipelineIsRecreated) {
  const std::string tmp = SmallRecording("twelve", 500);
  static int announced;
  announced = 0;
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Transfer(tmp), 0u);
    names.push_back(fs::path(Outcome().dst).filename().string());
    // The pipeline still exists between transfers until the twelfth.
    const u16 r = facade.SetNewMp4CB([](wchar_t*, u32, emFileType, u32) { ++announced; }, 0);
    EXPECT_EQ(r, i < 12 ? RT_OK : RT_ERR_GENERIC);
  }
  EXPECT_EQ(names[0], "twelve.mp4");
  EXPECT_EQ(names[1], "twelve(1).mp4");
  EXPECT_EQ(names[11], "twelve(11).mp4");
  // Registered after each transfer, the writer's callback announced the MP4
  // files of transfers 2 to 12, each once.
  EXPECT_EQ(announced, 11);
  EXPECT_EQ(Transfer(tmp), 0u);  // the next SetDstFilePath builds a new pipeline
}

TEST_F(TransferTest, RegistrationsNeedThePipeline) {
  EXPECT_EQ(facade.SetRecTransOverCB(OnTransferOver), RT_ERR_GENERIC);
  EXPECT_EQ(facade.SetNewMp4CB([](wchar_t*, u32, emFileType, u32) {}, 7), RT_ERR_GENERIC);
  EXPECT_EQ(facade.SaveOneAudToWav(TRUE), RT_ERR_GENERIC);
  EXPECT_EQ(facade.SetCompStaticPicture(L"/x.bmp", TRUE), RT_ERR_NO_OBJECT);
  CZovRecordTransfer bare;
  EXPECT_EQ(bare.SetDstFilePath(L"/x.tmp", nullptr), 2);
  EXPECT_EQ(bare.StartRecTrans(TRUE, TRUE), 2);
  tagTransStatus s;
  EXPECT_EQ(bare.GetTransStatus(s), 2);
  EXPECT_EQ(bare.SetRecTransOverCB(OnTransferOver), 2);
}

TEST_F(TransferTest, NamesAreUniqueAndInsideTheDestination) {
  const std::string tmp = SmallRecording("rec", 500);
  std::ofstream(out_dir + "/rec.mp4") << "x";
  std::ofstream(out_dir + "/rec(1).mp4") << "x";
  std::ofstream(dir.File("rec.wav")) << "x";
  // The directory is given without its trailing '/'.
  std::wstring wtmp = W(tmp), wdst = W(out_dir);
  ASSERT_EQ(facade.SetDstFilePath(wtmp.c_str(), wdst.data()), 0);
  static std::vector<std::pair<std::string, int>> announced;
  announced.clear();
  ASSERT_EQ(facade.SetNewMp4CB(
                [](wchar_t* name, u32 size, emFileType type, u32 user) {
                  EXPECT_EQ(size, MAX_MC_PATH * sizeof(wchar_t));
                  EXPECT_EQ(user, 42u);
                  announced.emplace_back(plat::WideToUtf8(name), type);
                },
                42),
            0);
  ASSERT_EQ(facade.SaveOneAudToWav(TRUE), 0);
  EXPECT_EQ(facade.SetCompStaticPicture(W(dir.File("none.bmp")).c_str(), TRUE), 0);
  EXPECT_EQ(facade.SetCompStaticPicture(nullptr, TRUE), RT_ERR_GENERIC);
  tagTransStatus s;
  ASSERT_EQ(facade.GetTransStatus(s), 0);
  EXPECT_EQ(std::string(s.achDstFile), out_dir + "/rec(2).mp4");
  EXPECT_EQ(std::string(s.achTmpFile), tmp);
  // A second transfer cannot be prepared over this one.
  EXPECT_EQ(facade.SetDstFilePath(wtmp.c_str(), wdst.data()), RT_ERR_GENERIC);
  EXPECT_EQ(facade.SetDstFilePath(L"/nowhere/rec.mp4", wdst.data()), RT_ERR_PATH);

  ASSERT_EQ(facade.SetRecTransOverCB(OnTransferOver), 0);
  expected_callbacks = CallbackCount() + 1;
  ASSERT_EQ(facade.StartRecTrans(TRUE, TRUE), 0);
  ASSERT_TRUE(WaitOver());
  EXPECT_EQ(Outcome().errorId, 0u);
  EXPECT_EQ(Outcome().dst, out_dir + "/rec(2).mp4");
  EXPECT_TRUE(fs::exists(out_dir + "/rec(2).mp4"));
  const std::string wav = dir.File("rec(1).wav");
  ASSERT_TRUE(fs::exists(wav));
  const mp4test::ProbeMap w = mp4test::Probe(wav);
  EXPECT_EQ(Str(w, "streams.stream.0.codec_name"), "pcm_s16le");
  EXPECT_NEAR(Num(w, "format.duration"), 0.5, 0.3);
  // Each file is announced once: the MP4 file (created before the
  // registration) and the WAV copy.
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0], std::make_pair(out_dir + "/rec(2).mp4", 2));
  EXPECT_EQ(announced[1], std::make_pair(wav, 3));
}

TEST_F(TransferTest, AudioOnlyRecordingGivesAnAudioOnlyMp4) {
  MeetingPlan plan = SmallMeeting(1500);
  plan.mode = 2;  // the video frames in it are left out
  const std::string tmp = RecordMeeting(plan, dir.File("voice"));
  ASSERT_EQ(Transfer(tmp), 0u);
  const mp4test::ProbeMap m = mp4test::Probe(Outcome().dst);
  EXPECT_EQ(StreamIndex(m, "video"), -1);
  ASSERT_EQ(StreamIndex(m, "audio"), 0);
  EXPECT_EQ(Str(m, "streams.stream.0.codec_name"), "aac");
  EXPECT_NEAR(Num(m, "streams.stream.0.duration"), 1.5, 0.5);
  EXPECT_EQ(mp4test::DecodeErrors(Outcome().dst), "");
}

TEST_F(TransferTest, ClockJumpOfMoreThanTenMinutesIsNotFilled) {
  MeetingPlan plan = SmallMeeting(2000);
  plan.jumpAtMs = 1000;
  plan.jumpByMs = 660000;  // eleven minutes
  const std::string tmp = RecordMeeting(plan, dir.File("jump"));
  ASSERT_EQ(Transfer(tmp), 0u);
  const mp4test::ProbeMap m = mp4test::Probe(Outcome().dst);
  EXPECT_NEAR(Num(m, "format.duration"), 2.0, 1.0);
  EXPECT_EQ(mp4test::DecodeErrors(Outcome().dst), "");
}

TEST_F(TransferTest, PipelineWithoutProgressEndsWith402) {
  const std::string tmp = SmallRecording("stall", 2000);
  CTransferWrapper transfer;
  // Any wait for the paths' end longer than a millisecond counts as a stall.
  transfer.SetStallLimitMs(1);
  std::wstring wtmp = W(tmp), wdst = W(out_dir);
  for (u32 expected : {402u, 0u}) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(transfer.SetDstFilePath(wtmp.c_str(), wdst.data()), 0);
    ASSERT_EQ(transfer.SetRecTransOverCB(OnTransferOver), 0);
    expected_callbacks = CallbackCount() + 1;
    ASSERT_EQ(transfer.StartTrans(TRUE, TRUE), 0);
    ASSERT_TRUE(WaitOver());
    EXPECT_EQ(Outcome().errorId, expected);
    transfer.SetStallLimitMs(CTransferWrapper::kDefaultStallLimitMs);
  }
}

// The size limit is reached by the very last picture of a transfer (the
// file's video bytes and its audio at the nominal rate): it ends at once
// with success (no wait for a picture that never comes, which the progress
// watch would end with 402) and leaves no empty next file.
TEST_F(TransferTest, LastWriteFillingTheMp4EndsWithSuccessAndNoEmptyFile) {
  const std::string tmp = SmallRecording("last", 2000);
  std::wstring wtmp = W(tmp), wdst = W(out_dir);
  // Each run on a fresh pipeline, so both hand the writer the same bytes.
  auto run = [&](u32 limit, unsigned long long* bytes, unsigned long long* fill) {
    CTransferWrapper transfer;
    transfer.SetMp4SizeLimitForTest(limit);
    EXPECT_EQ(transfer.SetDstFilePath(wtmp.c_str(), wdst.data()), 0);
    EXPECT_EQ(transfer.SetRecTransOverCB(OnTransferOver), 0);
    expected_callbacks = CallbackCount() + 1;
    EXPECT_EQ(transfer.StartTrans(TRUE, TRUE), 0);
    const u32 id = WaitOver() ? Outcome().errorId : 0xFFFFFFFFu;
    *bytes = transfer.GetMp4BytesForTest();
    *fill = transfer.GetMp4FillForTest();
    return id;
  };
  unsigned long long bytes = 0, fill = 0;
  ASSERT_EQ(run(0, &bytes, &fill), 0u);
  ASSERT_GT(bytes, 0u);
  ASSERT_GT(fill, 0u);
  const size_t pictures = mp4test::ProbePackets(out_dir + "/last.mp4", "v").size();
  const size_t audioFrames = mp4test::ProbePackets(out_dir + "/last.mp4", "a").size();
  fs::remove(out_dir + "/last.mp4");
  // The same transfer again: its last write reaches the limit.
  unsigned long long again = 0, fillAgain = 0;
  ASSERT_EQ(run(static_cast<u32>(fill), &again, &fillAgain), 0u);
  EXPECT_EQ(fillAgain, fill);
  ASSERT_EQ(again, bytes) << "the two runs differ; the limit fell elsewhere";
  EXPECT_EQ(mp4test::ProbePackets(out_dir + "/last.mp4", "v").size(), pictures);
  EXPECT_EQ(mp4test::ProbePackets(out_dir + "/last.mp4", "a").size(), audioFrames);
  EXPECT_FALSE(fs::exists(out_dir + "/last-1.mp4"));
}

// A recording worth more than the writer's ten files: the writer stops after
// the tenth, and the transfer says so instead of reporting success over the
// pictures and sound it lost. Every file it made plays.
TEST_F(TransferTest, WriterStoppedAfterItsTenthFileFailsTheTransferAndEveryFilePlays) {
  const std::string tmp = SmallRecording("many", 2000);
  std::wstring wtmp = W(tmp), wdst = W(out_dir);
  CTransferWrapper transfer;
  // Ten files of 16 KiB hold far less than 2 s at the output's 2 Mbit/s.
  transfer.SetMp4SizeLimitForTest(16 * 1024);
  EXPECT_EQ(transfer.SetDstFilePath(wtmp.c_str(), wdst.data()), 0);
  EXPECT_EQ(transfer.SetRecTransOverCB(OnTransferOver), 0);
  expected_callbacks = CallbackCount() + 1;
  EXPECT_EQ(transfer.StartTrans(TRUE, TRUE), 0);
  ASSERT_TRUE(WaitOver());
  EXPECT_EQ(Outcome().errorId, static_cast<u32>(RT_TRANS_ERR_DATA));
  const std::vector<std::string> files = FilesIn(out_dir);
  EXPECT_EQ(files.size(), 10u);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(mp4test::DecodeErrors(out_dir + "/" + f), "");
    EXPECT_FALSE(mp4test::ProbePackets(out_dir + "/" + f, "v").empty());
  }
}

// A failed transfer keeps each MP4 file that plays and a WAV copy that holds
// sound; a WAV copy with its header alone goes. A recording cut short was
// read to its cut: its copy stays, as a success's would.
TEST_F(TransferTest, FailedTransferLeavesNoHeaderOnlyWavCopy) {
  MeetingPlan plan = SmallMeeting(3000);
  for (StreamPlan& sp : plan.streams) sp.wav = false;  // no frame reaches the copy
  const std::string tmp = RecordMeeting(plan, dir.File("nowav"));
  const std::string cut = dir.File("cut.tmp");
  fs::copy_file(tmp, cut);
  ASSERT_EQ(truncate(cut.c_str(), static_cast<off_t>(fs::file_size(cut) - 10)), 0);
  struct Case {
    const char* what;
    std::string tmp;
    bool stop;       // stopped once reading has begun
    bool wav_kept;
  } const kCases[] = {
      {"stopped", tmp, true, false},
      {"cut short", cut, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    const std::string wav = c.tmp.substr(0, c.tmp.size() - 3) + "wav";
    std::wstring wtmp = W(c.tmp), wdst = W(out_dir);
    ASSERT_EQ(facade.SetDstFilePath(wtmp.c_str(), wdst.data()), 0);
    EXPECT_EQ(facade.SetRecTransOverCB(OnTransferOver), 0);
    ASSERT_EQ(facade.SaveOneAudToWav(TRUE), 0);
    ASSERT_TRUE(fs::exists(wav));
    expected_callbacks = CallbackCount() + 1;
    EXPECT_EQ(facade.StartRecTrans(TRUE, TRUE), 0);
    if (c.stop) StopOnceReading();
    ASSERT_TRUE(WaitOver());
    EXPECT_EQ(Outcome().errorId, RT_TRANS_ERR_READ);
    EXPECT_EQ(fs::exists(wav), c.wav_kept);
    if (c.wav_kept) {
      EXPECT_EQ(fs::file_size(wav), 44u);
    }
    fs::remove(wav);
    const std::string mp4 = out_dir + "/" + fs::path(c.tmp).stem().string() + ".mp4";
    if (fs::exists(mp4)) {
      EXPECT_EQ(mp4test::DecodeErrors(mp4), "");
    }
  }
}

TEST(TransferRegistryTest, OrchestratorsLeaveTheRegistryWhenDestroyed) {
  const u32 before = RegisteredTransferCount();
  {
    CTransferWrapper a;
    EXPECT_EQ(RegisteredTransferCount(), before + 1);
    EXPECT_TRUE(StopRegisteredTransfer(before));
  }
  EXPECT_EQ(RegisteredTransferCount(), before);
  EXPECT_FALSE(StopRegisteredTransfer(before));
  UnRegisTransfer(nullptr);
  RegisTransfer(nullptr);
  EXPECT_EQ(RegisteredTransferCount(), before);
}

}  // namespace
