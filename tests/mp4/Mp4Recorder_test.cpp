/*
 * Drives CMp4Recorder end to end. Synthetic H.264 and AAC from the mp4test sources go in through
 * SetVidData and SetAudData, and the written files are checked with ffprobe and ffmpeg.
 * CMp4RecorderControl reaches settings and counters that the public calls do not: priming,
 * fragmented output, a small size limit to force splitting, and video-led splitting with picture
 * times. It also exposes the write error, the dropped count and the list of files made. A global
 * CallbackLog, pointed at the fixture's log in SetUp and cleared in TearDown, records every
 * new-file callback so tests can check names, order and arguments. Files are probed after
 * Start(FALSE) or after the recorder leaves scope.
 */
#include "recordtransfer/Mp4Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "mp4/Mp4RecorderControl.h"
#include "mp4/Mp4TestMedia.h"
#include "recordtransfer/rt_results.h"

using mp4test::Bytes;
using mp4test::ClipCounts;
using mp4test::TestDir;
using mp4test::WriteClip;
using mp4test::kWidth;
using mp4test::kHeight;
using mp4test::kFps;

namespace {


// New-file callbacks seen, in order (narrow copies of the wide names).
struct CallbackLog {
  // The four vectors grow together, one entry per callback, so index n describes the n-th
  // announced file.
  std::vector<std::string> names;
  std::vector<u32> sizes;
  std::vector<int> types;
  std::vector<u32> contexts;
};
// Null outside a fixture test, so a callback arriving then is ignored.
CallbackLog* g_cbLog = nullptr;
void OnNewFile(wchar_t* name, u32 size, emFileType type, u32 context) {
  if (!g_cbLog) return;
  // Converted to UTF-8 so the names compare directly with the narrow paths the tests build.
  g_cbLog->names.push_back(plat::WideToUtf8(name));
  g_cbLog->sizes.push_back(size);
  g_cbLog->types.push_back(type);
  g_cbLog->contexts.push_back(context);
}

class Mp4RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with an empty log in cb_.
    g_cbLog = &cb_;
    dir_ = TestDir();
  }
  void TearDown() override {
    g_cbLog = nullptr;
    mp4test::CleanDir(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Open(CMp4Recorder& rec, const std::string& path) { mp4test::OpenForTransfer(rec, path); }

  std::string dir_;
  CallbackLog cb_;
};

// Returns -1 for an absent key, a value no duration or start time takes in these files.
double Num(const mp4test::ProbeMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? -1.0 : atof(it->second.c_str());
}
std::string Str(const mp4test::ProbeMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string("<missing>") : it->second;
}

TEST_F(Mp4RecorderTest, WritesAudioFirstAndVideoSecondThatPlayAndStartTogether) {
  struct Case {
    const char* name;
    BOOL32 fragmented;
  };
  const Case kCases[] = {{"plain", FALSE}, {"fragmented", TRUE}};
  for (const Case& tc : kCases) {
    SCOPED_TRACE(tc.name);
    const std::string path = Path(std::string(tc.name) + ".mp4");
    ClipCounts counts;
    {
      CMp4Recorder rec;
      // The context 77 comes back as the callback's last argument.
      ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 77));
      // Priming is taken from the AAC source so the audio start lines up with the video.
      CMp4RecorderControl(rec).SetAudPrimingSamples(mp4test::AacSource().priming());
      CMp4RecorderControl(rec).SetFragmented(tc.fragmented);
      Open(rec, path);
      // Writes 45 pictures with a key picture every 15.
      counts = WriteClip(rec, 45, 15);
      EXPECT_EQ(0, rec.Start(FALSE));
    }
    ASSERT_EQ(std::vector<int>({0, 15, 30}), counts.idr_pictures);

    mp4test::ProbeMap m = mp4test::Probe(path);
    // Audio, written first, becomes stream 0 and video becomes stream 1.
    EXPECT_EQ("2", Str(m, "format.nb_streams"));
    EXPECT_EQ("aac", Str(m, "streams.stream.0.codec_name"));
    EXPECT_EQ("LC", Str(m, "streams.stream.0.profile"));
    EXPECT_EQ("32000", Str(m, "streams.stream.0.sample_rate"));
    EXPECT_EQ("1", Str(m, "streams.stream.0.channels"));
    EXPECT_EQ("1/32000", Str(m, "streams.stream.0.time_base"));
    EXPECT_EQ(std::to_string(counts.audio_frames), Str(m, "streams.stream.0.nb_read_packets"));
    EXPECT_EQ("h264", Str(m, "streams.stream.1.codec_name"));
    EXPECT_EQ("320", Str(m, "streams.stream.1.width"));
    EXPECT_EQ("240", Str(m, "streams.stream.1.height"));
    EXPECT_EQ("15/1", Str(m, "streams.stream.1.r_frame_rate"));
    EXPECT_EQ("1/90000", Str(m, "streams.stream.1.time_base"));
    EXPECT_EQ("45", Str(m, "streams.stream.1.nb_read_packets"));
    // 45 pictures at 15 fps make 3 seconds.
    EXPECT_NEAR(3.0, Num(m, "streams.stream.1.duration"), 0.001);
    // Expected audio duration is one frame short of frames x 32 ms (1024 samples at 32000 Hz),
    // with about a frame's tolerance.
    EXPECT_NEAR(counts.audio_frames * 0.032 - 0.032, Num(m, "streams.stream.0.duration"), 0.033);
    // The two streams must start within 40 ms of each other.
    EXPECT_NEAR(Num(m, "streams.stream.0.start_time"), Num(m, "streams.stream.1.start_time"), 0.040);
    EXPECT_EQ("", mp4test::DecodeErrors(path));

    std::vector<mp4test::ProbePacket> pk = mp4test::ProbePackets(path, "v");
    ASSERT_EQ(45u, pk.size());
    for (size_t i = 0; i < pk.size(); ++i) {
      // Key flags must follow the interval exactly: pictures 0, 15 and 30.
      EXPECT_EQ(i % 15 == 0, pk[i].key) << "picture " << i;
    }
    ASSERT_EQ(1u, cb_.names.size());
    EXPECT_EQ(path, cb_.names[0]);
    EXPECT_EQ(RT_CB_PATH_BUF_SIZE, cb_.sizes[0]);
    EXPECT_EQ(emFileType_Mp4, cb_.types[0]);
    EXPECT_EQ(77u, cb_.contexts[0]);
    // Cleared so that the next case counts only its own callback.
    cb_ = CallbackLog();
  }
}

TEST_F(Mp4RecorderTest, FragmentedFileIsPlayableBeforeItIsClosed) {
  const std::string path = Path("live.mp4");
  CMp4Recorder rec;
  CMp4RecorderControl(rec).SetFragmented(TRUE);
  Open(rec, path);
  // No Start(FALSE) and no destruction happen before probing, so the file is still open.
  WriteClip(rec, 45, 15);
  // As if the process died now: the fragments on disk play.
  std::vector<mp4test::ProbePacket> pk = mp4test::ProbePackets(path, "v");
  // At least the first 15 pictures are readable from the open file, starting with a key picture.
  EXPECT_GE(pk.size(), 15u);
  EXPECT_TRUE(!pk.empty() && pk[0].key);
  EXPECT_EQ("", mp4test::DecodeErrors(path));
  EXPECT_EQ(0, rec.Start(FALSE));
  // Once the file is closed, all 45 pictures are present.
  EXPECT_EQ(45u, mp4test::ProbePackets(path, "v").size());
}

TEST_F(Mp4RecorderTest, AnnouncesAFileWithANonAsciiNameInWideText) {
  const std::string path = Path("\xE4\xBC\x9A\xE8\xAE\xAE.mp4");  // "会议.mp4"
  CMp4Recorder rec;
  ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 9));
  testing::internal::CaptureStdout();
  std::string p = path;
  ASSERT_EQ(0, rec.Create(&p[0]));
  ASSERT_EQ(0, rec.SetAudParam(32000, 1, 32, 1024));
  const std::string out = testing::internal::GetCapturedStdout();
  // Create prints the announcement line with the UTF-8 path. SetAudParam prints the AAC
  // configuration, which for 32000 Hz mono matches the packing traced in Mp4AudioConfigTest.
  EXPECT_NE(std::string::npos, out.find("m_pNewMp4CB>>>" + path + "\n"));
  EXPECT_NE(std::string::npos, out.find("AAC ES config = 0x12, 0x88\n"));
  ASSERT_EQ(1u, cb_.names.size());
  EXPECT_EQ(path, cb_.names[0]);
  EXPECT_TRUE(plat::FileExists(path));
}

// The console line of a new file is the host's to switch off: it follows
// the logger's standard-output port.
TEST_F(Mp4RecorderTest, AnnouncementLineFollowsTheStandardOutputPort) {
  CMp4Recorder rec;
  ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 4));
  // The current ports are saved so the logger can be restored at the end.
  const u32 ports = GlobalLog().PrintPorts();
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "port open" : "port closed");
    if (open) {
      GlobalLog().OpenPtPort(LOG_PORT_STDOUT);
    } else {
      GlobalLog().ClosePtPort(LOG_PORT_STDOUT);
    }
    std::string path = Path(open ? "shown.mp4" : "quiet.mp4");
    testing::internal::CaptureStdout();
    // The same recorder calls Create twice, once with the port closed and once with it open; each
    // Create announces a new file.
    ASSERT_EQ(0, rec.Create(&path[0]));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(open, out.find("m_pNewMp4CB>>>" + path + "\n") != std::string::npos) << out;
  }
  // Closing stdout and then reopening exactly the saved set undoes whichever state the loop left.
  GlobalLog().ClosePtPort(LOG_PORT_STDOUT);
  GlobalLog().OpenPtPort(ports);
  EXPECT_EQ(2u, cb_.names.size());  // the host hears of both files either way
}

TEST_F(Mp4RecorderTest, PlainFileHasItsIndexAtTheFront) {
  const std::string path = Path("front.mp4");
  {
    CMp4Recorder rec;
    Open(rec, path);
    WriteClip(rec, 15, 15);
  }
  // With trace logging, ffprobe names each box as it reads it. The first moov appearing before the
  // first mdat shows the index precedes the media data.
  mp4test::CommandResult r = mp4test::RunCommand("ffprobe -v trace '" + path + "'");
  size_t moov = r.out.find("type:'moov'");
  size_t mdat = r.out.find("type:'mdat'");
  ASSERT_NE(std::string::npos, moov);
  ASSERT_NE(std::string::npos, mdat);
  EXPECT_LT(moov, mdat);
}

TEST_F(Mp4RecorderTest, ParameterSetsStayOutOfSamples) {
  const std::string path = Path("params.mp4");
  // A key interval of 5 over 10 pictures gives IDR pictures at 0 and 5.
  mp4test::H264Source video(kWidth, kHeight, kFps, 5);
  std::vector<size_t> idr_slice_sizes;
  {
    CMp4Recorder rec;
    Open(rec, path);
    for (int i = 0; i < 10; ++i) {
      Bytes pic = video.Encode(i);
      if (mp4test::HasNalType(pic, 5)) {
        // Each IDR picture from the source carries its SPS and PPS, so the size checks below would
        // catch them if they were kept in the sample.
        ASSERT_TRUE(mp4test::HasNalType(pic, 7) && mp4test::HasNalType(pic, 8));
        for (auto [off, len] : mp4test::SplitAnnexB(pic)) {
          if ((pic[off] & 0x1F) == 5) idr_slice_sizes.push_back(len);
        }
      }
      ASSERT_EQ(0, rec.SetVidData(pic.data(), static_cast<u32>(pic.size())));
    }
  }
  std::vector<mp4test::ProbePacket> pk = mp4test::ProbePackets(path, "v");
  ASSERT_EQ(10u, pk.size());
  ASSERT_EQ(2u, idr_slice_sizes.size());
  // The sync samples hold only the 4-byte length and the IDR slice.
  EXPECT_EQ(static_cast<int>(4 + idr_slice_sizes[0]), pk[0].size);
  EXPECT_EQ(static_cast<int>(4 + idr_slice_sizes[1]), pk[5].size);
  EXPECT_EQ("", mp4test::DecodeErrors(path));
}

TEST_F(Mp4RecorderTest, SeveralSlicesOfOneHighProfilePictureMakeOneSample) {
  const std::string path = Path("slices.mp4");
  mp4test::H264Source video(kWidth, kHeight, kFps, 10, "slices=3:cabac=1:8x8dct=1");  // High profile
  {
    CMp4Recorder rec;
    Open(rec, path);
    for (int i = 0; i < 12; ++i) {
      Bytes pic = video.Encode(i);
      ASSERT_EQ(0, rec.SetVidData(pic.data(), static_cast<u32>(pic.size())));
    }
  }
  std::vector<mp4test::ProbePacket> pk = mp4test::ProbePackets(path, "v");
  // Twelve samples for twelve three-slice pictures means each picture's slices join into one
  // sample. Keys are at 0 and 10, following the interval of 10.
  ASSERT_EQ(12u, pk.size());
  EXPECT_TRUE(pk[0].key && pk[10].key && !pk[1].key);
  EXPECT_EQ("", mp4test::DecodeErrors(path));
}

TEST_F(Mp4RecorderTest, DifferingLaterSpsTravelsInsideTheStreamAndStillDecodes) {
  const std::string path = Path("newsps.mp4");
  // A key interval of 100 makes each source's first picture its only IDR, so sample 5 is the
  // second source's IDR.
  mp4test::H264Source first(kWidth, kHeight, kFps, 100);
  mp4test::H264Source second(kWidth, kHeight, kFps, 100, "ref=3:8x8dct=0");
  size_t idr_size = 0;
  {
    CMp4Recorder rec;
    Open(rec, path);
    for (int i = 0; i < 5; ++i) {
      Bytes pic = first.Encode(i);
      ASSERT_EQ(0, rec.SetVidData(pic.data(), static_cast<u32>(pic.size())));
    }
    for (int i = 0; i < 5; ++i) {
      Bytes pic = second.Encode(i);
      if (i == 0) {
        for (auto [off, len] : mp4test::SplitAnnexB(pic)) {
          if ((pic[off] & 0x1F) == 5) idr_size = len;
        }
      }
      ASSERT_EQ(0, rec.SetVidData(pic.data(), static_cast<u32>(pic.size())));
    }
  }
  std::vector<mp4test::ProbePacket> pk = mp4test::ProbePackets(path, "v");
  ASSERT_EQ(10u, pk.size());
  EXPECT_TRUE(pk[5].key);
  EXPECT_GT(pk[5].size, static_cast<int>(4 + idr_size));  // the new SPS/PPS ride along
  EXPECT_EQ("", mp4test::DecodeErrors(path));
  mp4test::CommandResult frames = mp4test::RunCommand(
      "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" +
      path + "'");
  // ffprobe's count is cut at the first newline or comma.
  EXPECT_EQ("10", frames.out.substr(0, frames.out.find_first_of("\n,")));
}

TEST_F(Mp4RecorderTest, SplitsIntoNumberedFilesThatEachStartWithAKeyFrame) {
  const std::string path = Path("split.mp4");
  // With a key interval of 1000, after the first picture only forced IDRs occur.
  mp4test::H264Source video(kWidth, kHeight, kFps, 1000);
  mp4test::AacSource audio;
  CMp4Recorder rec;
  ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 5));
  // A 40000-byte limit forces frequent moves. Each 105 return requests a forced IDR on the next
  // picture, so every new file can start with a key picture.
  CMp4RecorderControl(rec).SetSizeLimitForTest(40000);
  Open(rec, path);
  int last = 0;
  bool force_idr = false;
  std::vector<int> results;
  long long audio_ms = 0;
  // The loop stops after 3000 pictures or as soon as a write returns -3.
  for (int i = 0; i < 3000 && last != -3; ++i) {
    Bytes pic = video.Encode(i, force_idr);
    force_idr = false;
    last = rec.SetVidData(pic.data(), static_cast<u32>(pic.size()));
    if (last != 0) results.push_back(last);
    if (last == 105) force_idr = true;
    // Feeds audio up to the end time of picture i, (i+1) x 1000/15 ms, advancing 32 ms per Encode
    // call.
    while (last != -3 && audio_ms < (i + 1) * 1000LL / kFps) {
      for (Bytes& f : audio.Encode()) {
        last = rec.SetAudData(f.data(), static_cast<u32>(f.size()));
        if (last != 0) results.push_back(last);
        if (last == 105) force_idr = true;
        if (last == -3) break;
      }
      audio_ms += 32;
    }
  }
  // Nine moves, then the tenth file is full: -3, and the writer stops.
  ASSERT_EQ(10u, results.size());
  // The first nine returns each report a move to a new file; the tenth is the stop.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(RT_MP4_NEW_FILE, results[i]);
  EXPECT_EQ(-3, results[9]);
  // After -3, even a forced IDR picture is dropped, and the call still returns 0.
  Bytes after = video.Encode(5000, true);
  EXPECT_EQ(0, rec.SetVidData(after.data(), static_cast<u32>(after.size())));  // stopped: dropped

  ASSERT_EQ(10u, cb_.names.size());
  EXPECT_EQ(path, cb_.names[0]);
  for (int n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    // Numbered names insert "-n" before the extension.
    const std::string name = Path("split-" + std::to_string(n) + ".mp4");
    EXPECT_EQ(name, cb_.names[n]);
    EXPECT_EQ(5u, cb_.contexts[n]);
  }
  for (const std::string& f : cb_.names) {
    SCOPED_TRACE(f);
    mp4test::ProbeMap m = mp4test::Probe(f);
    EXPECT_EQ("2", Str(m, "format.nb_streams"));
    EXPECT_EQ("aac", Str(m, "streams.stream.0.codec_name"));
    EXPECT_EQ("h264", Str(m, "streams.stream.1.codec_name"));
    std::vector<mp4test::ProbePacket> pk = mp4test::ProbePackets(f, "v");
    ASSERT_FALSE(pk.empty());
    EXPECT_TRUE(pk[0].key);
    EXPECT_EQ("", mp4test::DecodeErrors(f));
  }
  // No eleventh file is ever made.
  EXPECT_FALSE(plat::FileExists(Path("split-10.mp4")));
}

// The write that fills a file is the transfer's last: no empty next file is
// left behind and no file is announced that never holds a sample.
TEST_F(Mp4RecorderTest, FileFilledByTheLastWriteLeavesNoEmptyNextFile) {
  const std::string path = Path("last.mp4");
  mp4test::AacSource audio;
  std::vector<Bytes> frames;
  // Encode can return several frames per call, so frames are gathered until at least 20 are held.
  while (frames.size() < 20) {
    for (Bytes& f : audio.Encode()) frames.push_back(f);
  }
  u32 bytes = 0;
  for (size_t i = 0; i < 10; ++i) bytes += static_cast<u32>(frames[i].size());
  CMp4Recorder rec;
  ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 3));
  CMp4RecorderControl(rec).SetSizeLimitForTest(bytes);  // reached by the tenth frame
  Open(rec, path);
  for (size_t i = 0; i < 9; ++i) ASSERT_EQ(0, rec.SetAudData(frames[i].data(), static_cast<u32>(frames[i].size())));
  // The tenth frame reaches the limit and reports RT_MP4_NEW_FILE. Because Start(FALSE) follows at
  // once, no last-1.mp4 and no second callback ever appear.
  EXPECT_EQ(RT_MP4_NEW_FILE, rec.SetAudData(frames[9].data(), static_cast<u32>(frames[9].size())));
  EXPECT_EQ(0, rec.Start(FALSE));
  EXPECT_FALSE(plat::FileExists(Path("last-1.mp4")));
  ASSERT_EQ(1u, cb_.names.size());
  EXPECT_EQ("10", Str(mp4test::Probe(path), "streams.stream.0.nb_read_packets"));

  // With more data the next file appears, announced, at its first write.
  cb_ = CallbackLog();
  const std::string again = Path("again.mp4");
  // Reopening the same recorder begins a new file set named after again.mp4.
  Open(rec, again);
  // Return values are ignored here; the tenth frame fills again.mp4.
  for (size_t i = 0; i < 10; ++i) rec.SetAudData(frames[i].data(), static_cast<u32>(frames[i].size()));
  EXPECT_FALSE(plat::FileExists(Path("again-1.mp4")));
  // The eleventh frame creates and announces again-1.mp4, and the write itself returns 0.
  EXPECT_EQ(0, rec.SetAudData(frames[10].data(), static_cast<u32>(frames[10].size())));
  EXPECT_TRUE(plat::FileExists(Path("again-1.mp4")));
  ASSERT_EQ(2u, cb_.names.size());
  EXPECT_EQ(Path("again-1.mp4"), cb_.names[1]);
  EXPECT_EQ(0, rec.Start(FALSE));
  // again-1.mp4 holds only the eleventh frame.
  EXPECT_EQ("1", Str(mp4test::Probe(Path("again-1.mp4")), "streams.stream.0.nb_read_packets"));
}

TEST_F(Mp4RecorderTest, NameTooLongToContinueStopsWithMinusThree) {
  // 258 bytes: the numbered name would not fit.
  std::string dir = dir_ + "/" + std::string(100, 'd');
  ASSERT_TRUE(plat::MakeDirectory(dir));
  std::string path = dir + "/";
  // Pads with 'n' so that the whole path, ".mp4" included, is exactly 258 bytes; the numbered name
  // would add "-1".
  path += std::string(258 - path.size() - 4, 'n') + ".mp4";
  ASSERT_EQ(258u, path.size());
  mp4test::AacSource audio;
  CMp4Recorder rec;
  // With a one-byte limit the first frame fills the file. The move that follows cannot be named,
  // so that very write returns -3.
  CMp4RecorderControl(rec).SetSizeLimitForTest(1);
  Open(rec, path);
  std::vector<Bytes> frames;
  while (frames.empty()) frames = audio.Encode();
  EXPECT_EQ(-3, rec.SetAudData(frames[0].data(), static_cast<u32>(frames[0].size())));
  // The file written so far is closed and readable.
  EXPECT_EQ("aac", Str(mp4test::Probe(path), "streams.stream.0.codec_name"));
  // The long-named files are deleted one by one before the fixture cleans dir_.
  for (const std::string& f : plat::ListRegularFiles(dir)) plat::FileDelete(dir + "/" + f);
}

// A writer that stops on a failed move keeps the failure for the transfer,
// which would otherwise hear success from every later call, and names every
// file it made.
TEST_F(Mp4RecorderTest, StopOnAFailedMoveIsKeptAsTheWriteErrorWithEveryFileMade) {
  struct Case {
    const char* what;
    int blocked;   // numbered name taken by a directory (0: none)
    int files;     // files made
  } const kCases[] = {
      {"tenth file full", 0, 10},
      {"third file cannot be created", 2, 2},
  };
  mp4test::AacSource audio;
  std::vector<Bytes> frames;
  while (frames.size() < 16) {
    for (Bytes& f : audio.Encode()) frames.push_back(f);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A separate base name per case keeps the two file sets apart.
    const std::string base = std::string("stop") + std::to_string(c.blocked);
    if (c.blocked != 0) {
      // A directory at stop2-2.mp4 makes creating the third file fail.
      ASSERT_TRUE(plat::MakeDirectory(Path(base + "-" + std::to_string(c.blocked) + ".mp4")));
    }
    CMp4Recorder rec;
    CMp4RecorderControl(rec).SetSizeLimitForTest(1);  // every frame fills its file
    Open(rec, Path(base + ".mp4"));
    // A freshly opened writer reports no write error.
    EXPECT_EQ(RT_S_OK, CMp4RecorderControl(rec).GetWriteError());
    std::vector<int> results;
    for (size_t i = 0; i < 14; ++i) {
      results.push_back(rec.SetAudData(frames[i].data(), static_cast<u32>(frames[i].size())));
    }
    const auto stop = std::find(results.begin(), results.end(), RT_MP4_ERR_STOPPED);
    ASSERT_NE(stop, results.end());
    // Writes 0 and 1 fill stop2.mp4 and stop2-1.mp4, and write 2 fails to create stop2-2.mp4, so
    // writes before the stop equal files made. In the full case the stopping write also filled the
    // tenth file, hence the +1.
    EXPECT_EQ(c.files, stop - results.begin() + (c.blocked != 0 ? 0 : 1)) << "writes before the stop";
    EXPECT_EQ(RT_MP4_ERR_STOPPED, CMp4RecorderControl(rec).GetWriteError());
    // Later frames are lost to the failure, and counted.
    EXPECT_EQ(static_cast<unsigned long long>(results.end() - stop - 1), CMp4RecorderControl(rec).GetDroppedAfterStop());
    const std::vector<std::string> made = CMp4RecorderControl(rec).GetFilesMade();
    ASSERT_EQ(static_cast<size_t>(c.files), made.size());
    EXPECT_EQ(Path(base + ".mp4"), made[0]);
    for (size_t n = 1; n < made.size(); ++n) EXPECT_EQ(Path(base + "-" + std::to_string(n) + ".mp4"), made[n]);
    for (const std::string& f : made) {
      SCOPED_TRACE(f);
      // With a one-byte limit, each file holds exactly one frame.
      EXPECT_EQ("1", Str(mp4test::Probe(f), "streams.stream.0.nb_read_packets"));
    }
    // A new file set starts without the old failure.
    Open(rec, Path(base + "again.mp4"));
    EXPECT_EQ(RT_S_OK, CMp4RecorderControl(rec).GetWriteError());
    // The new set lists only its first file.
    EXPECT_EQ(1u, CMp4RecorderControl(rec).GetFilesMade().size());
    rec.Start(FALSE);
  }
}

TEST_F(Mp4RecorderTest, RefusesBadCallsWithTheirCodes) {
  const std::string path = Path("bad.mp4");
  CMp4Recorder rec;
  ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 1));
  // The null callback is refused with RT_ERR_GENERIC. The earlier callback and its context 1 stay
  // registered, as the check after the successful Create shows.
  EXPECT_EQ(RT_ERR_GENERIC, rec.SetNewMp4CB(nullptr, 2));
  // A null path, a 300-character path and a missing directory all fail with -1 and announce
  // nothing.
  EXPECT_EQ(-1, rec.Create(nullptr));
  std::string long_path = dir_ + "/" + std::string(300, 'x') + ".mp4";
  EXPECT_EQ(-1, rec.Create(&long_path[0]));
  std::string missing = dir_ + "/no/such/dir/x.mp4";
  EXPECT_EQ(-1, rec.Create(&missing[0]));
  EXPECT_TRUE(cb_.names.empty());
  // SetAudParam needs a created file. SetVidParam refuses a zero width or a zero frame rate.
  EXPECT_EQ(-1, rec.SetAudParam(32000, 1, 32, 1024));  // no file
  EXPECT_EQ(-1, rec.SetVidParam(0, 240, 15));
  EXPECT_EQ(-1, rec.SetVidParam(320, 240, 0));

  std::string p = path;
  ASSERT_EQ(0, rec.Create(&p[0]));
  ASSERT_EQ(1u, cb_.names.size());
  EXPECT_EQ(1u, cb_.contexts[0]);  // the refused callback changed nothing
  // These two audio settings are refused with -2 once a file exists.
  EXPECT_EQ(-2, rec.SetAudParam(32000, 1, 20, 1024));
  EXPECT_EQ(-2, rec.SetAudParam(48000, 1, 21, 1024));
  ASSERT_EQ(0, rec.SetAudParam(32000, 1, 32, 1024));
  // A second SetAudParam returns 0 without changing the track already made.
  EXPECT_EQ(0, rec.SetAudParam(44100, 2, 32, 1408));  // the track exists: nothing changes

  mp4test::H264Source video(kWidth, kHeight, kFps, 30);
  Bytes first = video.Encode(0);
  Bytes second = video.Encode(1);
  // Before Start(1): dropped, not an error.
  EXPECT_EQ(0, rec.SetVidData(first.data(), static_cast<u32>(first.size())));
  // Null data is refused with -1 even before Start.
  EXPECT_EQ(-1, rec.SetVidData(nullptr, 10));
  ASSERT_EQ(0, rec.Start(TRUE));
  // After Start(TRUE), video still needs SetVidParam before it is accepted.
  EXPECT_EQ(-1, rec.SetVidData(first.data(), static_cast<u32>(first.size())));  // not configured
  ASSERT_EQ(0, rec.SetVidParam(kWidth, kHeight, kFps));

  struct Case {
    const char* name;
    Bytes data;
    int result;
  };
  // Before any SPS, a bare start code and a buffer with no start code give -2, while a non-IDR
  // slice gives -1.
  const Case kBefore[] = {
      {"four bytes hold no unit", {0, 0, 0, 1}, -2},
      {"slice before the first SPS", second, -1},
      {"no start code at all", Bytes(64, 0x55), -2},
  };
  for (const Case& tc : kBefore) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.result, rec.SetVidData(const_cast<u8*>(tc.data.data()), static_cast<u32>(tc.data.size())));
  }
  // These two pictures are accepted and are the only samples the file keeps.
  ASSERT_EQ(0, rec.SetVidData(first.data(), static_cast<u32>(first.size())));
  ASSERT_EQ(0, rec.SetVidData(second.data(), static_cast<u32>(second.size())));
  Bytes huge = {0, 0, 0, 1, 0x41};
  // One slice padded out to 17 MiB.
  huge.resize(17u << 20, 0x5A);
  // After valid pictures, these inputs are each refused with -1 and leave the file intact: a lone
  // SEI, a lone delimiter, a non-reference slice, and the 17 MiB picture.
  const Case kAfter[] = {
      {"SEI", {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80}, -1},
      {"access unit delimiter", {0, 0, 0, 1, 0x09, 0xF0, 0x00, 0x00}, -1},
      {"non-reference slice", {0, 0, 0, 1, 0x01, 0x9A, 0x00, 0x10}, -1},
      {"picture beyond the buffer limit", huge, -1},
  };
  for (const Case& tc : kAfter) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.result, rec.SetVidData(const_cast<u8*>(tc.data.data()), static_cast<u32>(tc.data.size())));
  }
  EXPECT_EQ(-1, rec.SetAudData(nullptr, 0));
  ASSERT_EQ(0, rec.Start(FALSE));
  EXPECT_EQ(0, rec.SetVidData(second.data(), static_cast<u32>(second.size())));  // stopped: dropped

  // What was written before the refused calls is a closed, playable file
  // (the audio track has no samples, so readers leave it out).
  mp4test::ProbeMap m = mp4test::Probe(path);
  EXPECT_EQ("h264", Str(m, "streams.stream.0.codec_name"));
  // Two packets, the first and second pictures, and nothing from the refused calls.
  EXPECT_EQ("2", Str(m, "streams.stream.0.nb_read_packets"));
  EXPECT_EQ("", mp4test::DecodeErrors(path));
}

TEST_F(Mp4RecorderTest, PictureLargerThanTheBufferGrowsIt) {
  const std::string path = Path("large.mp4");
  mp4test::H264Source video(kWidth, kHeight, kFps, 30);
  Bytes first = video.Encode(0);
  // A picture of 1.5 MiB: a real slice padded with cabac_zero_words
  // (00 00 03), which decoders skip.
  Bytes big = video.Encode(1);
  // 3 << 19 is 1572864 bytes, 1.5 MiB.
  while (big.size() < (3u << 19)) {
    big.push_back(0);
    big.push_back(0);
    big.push_back(3);
  }
  {
    CMp4Recorder rec;
    Open(rec, path);
    ASSERT_EQ(0, rec.SetVidData(first.data(), static_cast<u32>(first.size())));
    // Both writes succeed, so a picture beyond the buffer's size is accepted rather than refused.
    ASSERT_EQ(0, rec.SetVidData(big.data(), static_cast<u32>(big.size())));
  }
  std::vector<mp4test::ProbePacket> pk = mp4test::ProbePackets(path, "v");
  ASSERT_EQ(2u, pk.size());
  EXPECT_EQ(static_cast<int>(big.size()), pk[1].size);  // 4-byte start code -> 4-byte length
}

TEST_F(Mp4RecorderTest, AudioOnlyFileWhenNoVideoEverComes) {
  const std::string path = Path("audio.mp4");
  mp4test::AacSource audio;
  int frames = 0;
  {
    CMp4Recorder rec;
    Open(rec, path);
    for (int i = 0; i < 40; ++i) {
      for (Bytes& f : audio.Encode()) {
        ASSERT_EQ(0, rec.SetAudData(f.data(), static_cast<u32>(f.size())));
        ++frames;
      }
    }
  }
  mp4test::ProbeMap m = mp4test::Probe(path);
  // With no video written, the file has a single stream.
  EXPECT_EQ("1", Str(m, "format.nb_streams"));
  EXPECT_EQ(std::to_string(frames), Str(m, "streams.stream.0.nb_read_packets"));
  EXPECT_EQ("", mp4test::DecodeErrors(path));
}

TEST_F(Mp4RecorderTest, VideoAndAudioThreadsWriteIntoOneFile) {
  const std::string path = Path("threads.mp4");
  // Encoded beforehand: the threads only write.
  mp4test::H264Source video(kWidth, kHeight, kFps, 15);
  mp4test::AacSource audio;
  std::vector<Bytes> pictures, frames;
  // 45 pictures make 3 s; 94 frames of 32 ms cover 3008 ms.
  for (int i = 0; i < 45; ++i) pictures.push_back(video.Encode(i));
  while (frames.size() < 94) {
    for (Bytes& f : audio.Encode()) frames.push_back(f);
  }
  // Atomic because both threads add to it.
  std::atomic<int> failures{0};
  {
    CMp4Recorder rec;
    Open(rec, path);
    plat::ThreadHandle tv = 0, ta = 0;
    ASSERT_TRUE(plat::ThreadStart(&tv, [&] {
      // Every non-zero return counts as a failure.
      for (Bytes& p : pictures) failures += rec.SetVidData(p.data(), static_cast<u32>(p.size())) != 0;
    }));
    ASSERT_TRUE(plat::ThreadStart(&ta, [&] {
      for (Bytes& f : frames) failures += rec.SetAudData(f.data(), static_cast<u32>(f.size())) != 0;
    }));
    plat::ThreadJoin(tv);
    plat::ThreadJoin(ta);
    EXPECT_EQ(0, rec.Start(FALSE));
  }
  EXPECT_EQ(0, failures.load());
  mp4test::ProbeMap m = mp4test::Probe(path);
  EXPECT_EQ("94", Str(m, "streams.stream.0.nb_read_packets"));
  EXPECT_EQ("45", Str(m, "streams.stream.1.nb_read_packets"));
  EXPECT_EQ("", mp4test::DecodeErrors(path));
}

// Video-led moves: whatever order the two streams' writes come in (audio
// far ahead, video far ahead, in step, or from two threads), the files are
// the same: a picture decides each move, every audio frame goes to the
// file its time falls in, and nothing is lost or repeated.
TEST_F(Mp4RecorderTest, VideoLedMovesGiveTheSameFilesWhateverTheWriteOrder) {
  mp4test::H264Source video(kWidth, kHeight, kFps, 1);  // every picture may start a file
  mp4test::AacSource audio;
  std::vector<Bytes> pictures, frames;
  u64 videoBytes = 0;
  for (int i = 0; i < 45; ++i) {
    // Every picture is forced to be an IDR.
    pictures.push_back(video.Encode(i, true));
    videoBytes += pictures.back().size();
  }
  while (frames.size() < 94) {
    for (Bytes& f : audio.Encode()) frames.push_back(f);
  }
  // Trimmed to exactly 94, since Encode may overshoot.
  frames.resize(94);
  const u32 kAudBitRate = 64000;
  // Total video bytes plus three seconds of audio at 64000 bit/s (24000 bytes), divided by four.
  // This forces splitting, and the first order asserts at least three files.
  const u32 limit = static_cast<u32>((videoBytes + 3 * kAudBitRate / 8) / 4);
  // Picture time in ms, rounded up: picture 1 is at ceil(1000/15) = 67 ms.
  auto pictureMs = [](size_t i) { return static_cast<u32>((i * 1000 + kFps - 1) / kFps); };
  enum Order { kAudioFirst, kVideoFirst, kInStep, kThreads };
  struct FileCounts {
    size_t pictures = 0, audioFrames = 0;
    bool startsWithKey = false;
    double videoEnd = 0, audioEnd = 0;
  };
  std::vector<FileCounts> reference;
  for (Order order : {kAudioFirst, kVideoFirst, kInStep, kThreads}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const std::string stem = "led" + std::to_string(order);
    cb_ = CallbackLog();
    {
      CMp4Recorder rec;
      ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 8));
      CMp4RecorderControl(rec).SetSizeLimitForTest(limit);
      CMp4RecorderControl(rec).SetVideoLedSplit(TRUE, kAudBitRate);
      Open(rec, Path(stem + ".mp4"));
      std::atomic<int> failures{0};
      auto writeVideo = [&](size_t i) {
        const int r = CMp4RecorderControl(rec).SetVidDataAt(pictures[i].data(), static_cast<u32>(pictures[i].size()), pictureMs(i));
        // A 105 return reports a move and counts as success.
        failures += (r != 0 && r != 105);
        // SetVideoEnded follows the last picture in every order, including the threaded one.
        if (i + 1 == pictures.size()) CMp4RecorderControl(rec).SetVideoEnded();
      };
      auto writeAudio = [&](size_t k) {
        failures += rec.SetAudData(frames[k].data(), static_cast<u32>(frames[k].size())) != 0;
      };
      if (order == kAudioFirst || order == kVideoFirst) {
        for (int pass = 0; pass < 2; ++pass) {
          // Pass 0 writes audio when the order is kAudioFirst and video otherwise; pass 1 writes
          // the other stream.
          if ((pass == 0) == (order == kAudioFirst)) {
            for (size_t k = 0; k < frames.size(); ++k) writeAudio(k);
          } else {
            for (size_t i = 0; i < pictures.size(); ++i) writeVideo(i);
          }
        }
      } else if (order == kInStep) {
        size_t k = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
          // Frame k, at k x 32 ms, is written before picture i when it starts earlier than the
          // picture.
          for (; k < frames.size() && k * 32 < pictureMs(i); ++k) writeAudio(k);
          writeVideo(i);
        }
        for (; k < frames.size(); ++k) writeAudio(k);
      } else {
        plat::ThreadHandle tv = 0, ta = 0;
        ASSERT_TRUE(plat::ThreadStart(&tv, [&] {
          for (size_t i = 0; i < pictures.size(); ++i) writeVideo(i);
        }));
        ASSERT_TRUE(plat::ThreadStart(&ta, [&] {
          for (size_t k = 0; k < frames.size(); ++k) writeAudio(k);
        }));
        plat::ThreadJoin(tv);
        plat::ThreadJoin(ta);
      }
      EXPECT_EQ(0, failures.load());
      EXPECT_EQ(0, rec.Start(FALSE));
    }
    std::vector<FileCounts> files;
    size_t pictureTotal = 0, audioTotal = 0;
    for (size_t n = 0; n < cb_.names.size(); ++n) {
      SCOPED_TRACE(cb_.names[n]);
      EXPECT_EQ(n == 0 ? Path(stem + ".mp4") : Path(stem + "-" + std::to_string(n) + ".mp4"), cb_.names[n]);
      const std::vector<mp4test::ProbePacket> v = mp4test::ProbePackets(cb_.names[n], "v");
      const std::vector<mp4test::ProbePacket> a = mp4test::ProbePackets(cb_.names[n], "a");
      ASSERT_FALSE(v.empty());
      ASSERT_FALSE(a.empty());
      // The last packets' pts give each stream's end within the file.
      FileCounts f{v.size(), a.size(), v[0].key, v.back().pts, a.back().pts};
      // The audio of a file covers its pictures' span, to within a frame.
      EXPECT_NEAR(f.videoEnd + 1.0 / kFps, f.audioEnd + 0.032, 0.032 + 1e-6);
      pictureTotal += f.pictures;
      audioTotal += f.audioFrames;
      files.push_back(f);
    }
    EXPECT_EQ(pictures.size(), pictureTotal);
    EXPECT_EQ(frames.size(), audioTotal);
    // The first order sets the reference; each later order must match it file by file.
    if (reference.empty()) {
      ASSERT_GE(files.size(), 3u) << "the limit should split the output";
      reference = files;
      continue;
    }
    ASSERT_EQ(reference.size(), files.size());
    for (size_t n = 0; n < files.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(reference[n].pictures, files[n].pictures);
      EXPECT_EQ(reference[n].audioFrames, files[n].audioFrames);
      EXPECT_TRUE(files[n].startsWithKey);
      EXPECT_DOUBLE_EQ(reference[n].videoEnd, files[n].videoEnd);
      EXPECT_DOUBLE_EQ(reference[n].audioEnd, files[n].audioEnd);
    }
  }
}

// Video-led, a file is full when its video bytes and its audio at the
// nominal rate for the span of its pictures reach the limit: the picture
// that reaches it is the file's last, and the next one opens the next file.
TEST_F(Mp4RecorderTest, VideoLedFileIsFullAtItsVideoBytesAndTheNominalAudio) {
  mp4test::H264Source video(kWidth, kHeight, kFps, 1);
  std::vector<Bytes> pictures;
  for (int i = 0; i < 12; ++i) pictures.push_back(video.Encode(i, true));
  const u32 kAudBitRate = 96000;
  // Integer division gives 1000/15 = 66 ms.
  const u32 periodMs = 1000 / kFps;
  // Full at the fifth picture: its bytes and those before it, and the audio
  // of five picture periods.
  u32 limit = 0;
  for (int i = 0; i < 5; ++i) limit += static_cast<u32>(pictures[i].size());
  // 5 x 66 x 96000 / 8000 = 3960 bytes of nominal audio.
  limit += 5 * periodMs * kAudBitRate / 8000;
  CMp4Recorder rec;
  ASSERT_EQ(0, rec.SetNewMp4CB(OnNewFile, 2));
  CMp4RecorderControl(rec).SetSizeLimitForTest(limit);
  CMp4RecorderControl(rec).SetVideoLedSplit(TRUE, kAudBitRate);
  Open(rec, Path("rule.mp4"));
  std::vector<int> results;
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Picture i is timed at i x 66 ms.
    results.push_back(CMp4RecorderControl(rec).SetVidDataAt(pictures[i].data(), static_cast<u32>(pictures[i].size()),
                                       static_cast<u32>(i * periodMs)));
  }
  // The counter is read before SetVideoEnded, while it still describes the last file.
  const unsigned long long lastFill = CMp4RecorderControl(rec).GetFileFillCounted();
  ASSERT_EQ(0, CMp4RecorderControl(rec).SetVideoEnded());
  ASSERT_EQ(0, rec.Start(FALSE));
  // The rule worked by hand over the pictures' sizes.
  std::vector<int> want;
  std::vector<size_t> perFile(1, 0);
  unsigned long long fill = 0;
  u64 bytes = 0;
  // Recomputes the rule by hand. fill is the file's video bytes plus nominal audio for its picture
  // count. Reaching the limit gives 105 and starts a new file at the next picture.
  for (size_t i = 0, first = 0; i < pictures.size(); ++i) {
    bytes += pictures[i].size();
    ++perFile.back();
    fill = bytes + (i - first + 1) * periodMs * kAudBitRate / 8000;
    want.push_back(fill >= limit ? 105 : 0);
    // A limit reached on the last picture opens no further file.
    if (fill >= limit && i + 1 < pictures.size()) {
      first = i + 1;
      bytes = 0;
      perFile.push_back(0);
    }
  }
  // The limit was built so that the fifth picture fills the first file.
  ASSERT_EQ(RT_MP4_NEW_FILE, want[4]);
  EXPECT_EQ(want, results);
  // The recorder's fill counter matches the hand-computed fill after the last picture.
  EXPECT_EQ(fill, lastFill);
  // One announced file per group of pictures.
  ASSERT_EQ(perFile.size(), cb_.names.size());
  for (size_t n = 0; n < perFile.size(); ++n) {
    SCOPED_TRACE(cb_.names[n]);
    EXPECT_EQ(perFile[n], mp4test::ProbePackets(cb_.names[n], "v").size());
  }
}

}  // namespace
