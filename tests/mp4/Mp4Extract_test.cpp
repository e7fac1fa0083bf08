/*
 * Checks CMp4Extract against ffprobe and ffmpeg. The fixture records a 30-picture clip with audio
 * and video tracks using CMp4Recorder. Analysis reads the clip's tracks, and each per-track field
 * is compared with the probe's output. StartExtract then writes raw video and audio streams, which
 * are decoded or sized back. Analysis must succeed before StartExtract, and StartExtract(0)
 * releases what Analysis set up, so both orders are exercised. Further cases cover a fragmented
 * recording, names that Analysis refuses, and the AAC configuration bytes for several sample
 * rates.
 */
#include "recordtransfer/Mp4Extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/Platform.h"
#include "mp4/Mp4RecorderControl.h"
#include "mp4/Mp4TestMedia.h"
#include "recordtransfer/Mp4Recorder.h"

namespace {

using mp4test::Bytes;

// Returns "<missing>" for an absent key, so a failed comparison shows the gap instead of matching
// an empty value.
std::string Str(const mp4test::ProbeMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string("<missing>") : it->second;
}
// atoll of "<missing>" gives 0, so an absent key compares as zero.
long long Int(const mp4test::ProbeMap& m, const std::string& key) {
  return atoll(Str(m, key).c_str());
}

class Mp4ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mp4test::TestDir();
    path_ = dir_ + "/clip.mp4";
    CMp4Recorder rec;
    // Priming is configured before Create; the extract test later counts the priming frame among
    // the stored audio frames.
    CMp4RecorderControl(rec).SetAudPrimingSamples(1024);
    // Create takes a mutable char pointer, so the path is copied into a null-terminated buffer.
    std::vector<char> p(path_.begin(), path_.end());
    p.push_back('\0');
    ASSERT_EQ(0, rec.Create(p.data()));
    ASSERT_EQ(0, rec.SetVidParam(mp4test::kWidth, mp4test::kHeight, mp4test::kFps));
    ASSERT_EQ(0, rec.SetAudParam(32000, 1, 32, 1024));
    ASSERT_EQ(0, rec.Start(TRUE));
    // Writes 30 pictures with a key picture every 10. At 15 pictures per second that is two
    // seconds.
    counts_ = mp4test::WriteClip(rec, 30, 10);
  }
  void TearDown() override {
    // The extraction directory inside dir_ is emptied first so that dir_ itself can then be
    // cleaned.
    mp4test::CleanDir(dir_ + "/raw");
    mp4test::CleanDir(dir_);
  }

  std::string dir_;
  std::string path_;
  mp4test::ClipCounts counts_;
};

TEST_F(Mp4ExtractTest, AnalysisShowsWhatFfprobeReports) {
  CMp4Extract ex;
  ASSERT_EQ(0, ex.Analysis(&path_[0]));
  mp4test::ProbeMap m = mp4test::Probe(path_);
  EXPECT_EQ(2u, ex.GetTrackCount());
  EXPECT_EQ(90000u, ex.GetTimeScale());
  // ffprobe reports the duration in seconds; it is scaled to milliseconds and must agree within 1
  // ms.
  EXPECT_NEAR(atof(Str(m, "format.duration").c_str()) * 1000.0, ex.GetDurationMs(), 1.0);

  const TMp4TrackInfo* v = ex.GetVideoTrackInfo();
  const TMp4TrackInfo* a = ex.GetAudioTrackInfo();
  ASSERT_TRUE(v && a);
  // Written audio first: track 1 audio, track 2 video.
  EXPECT_EQ(1u, a->dwTrackId);
  EXPECT_EQ(2u, v->dwTrackId);
  EXPECT_STREQ("vide", v->achTrackType);
  EXPECT_STREQ("soun", a->achTrackType);
  EXPECT_STREQ("avc1", v->achTrackMediaDataName);
  EXPECT_STREQ("mp4a", a->achTrackMediaDataName);
  EXPECT_STREQ("und", v->achTrackLanguage);
  // Track names must equal the handler names ffprobe reads, with stream 1 being video and stream 0
  // audio.
  EXPECT_STREQ(Str(m, "streams.stream.1.tags.handler_name").c_str(), v->achTrackName);
  EXPECT_STREQ(Str(m, "streams.stream.0.tags.handler_name").c_str(), a->achTrackName);
  EXPECT_NE(nullptr, strstr(v->achTrackInfo, "320x240"));

  struct Field {
    const char* name;
    long long ours;
    long long probe;
  };
  const std::vector<mp4test::ProbePacket> vp = mp4test::ProbePackets(path_, "v");
  const std::vector<mp4test::ProbePacket> ap = mp4test::ProbePackets(path_, "a");
  // Largest packet size of a stream, compared with the track's maximum sample size.
  auto max_size = [](const std::vector<mp4test::ProbePacket>& pk) {
    int mx = 0;
    for (const auto& p : pk) mx = std::max(mx, p.size);
    return mx;
  };
  // Each row pairs a track-info value with ffprobe's or a fixed expectation. The fixed video
  // sample duration is 90000/15 = 6000 ticks and the audio one is 1024 samples. The configuration
  // bytes 0x12 and 0x88 come from the packing traced in Mp4AudioConfigTest for 32000 Hz mono.
  const Field kFields[] = {
      {"video time scale", v->dwTrackTimeScale, 90000},
      {"video duration", static_cast<long long>(v->qwTrackDuration), Int(m, "streams.stream.1.duration_ts")},
      {"video samples", v->dwTrackNumberOfSamples, Int(m, "streams.stream.1.nb_frames")},
      {"video bit rate", v->dwTrackBitRate, Int(m, "streams.stream.1.bit_rate")},
      {"video max sample", v->dwTrackMaxSampleSize, max_size(vp)},
      {"width", v->dwTrackWidth, Int(m, "streams.stream.1.width")},
      {"height", v->dwTrackHeight, Int(m, "streams.stream.1.height")},
      {"frame rate", v->dwTrackFrameRate, mp4test::kFps},
      {"fixed video duration", static_cast<long long>(v->qwFixedSampleDuration), 90000 / mp4test::kFps},
      {"level", v->byTrackH264Level, Int(m, "streams.stream.1.level")},
      {"length size", v->dwTrackH264LengthSize, 4},
      {"video profile level", v->byVideoProfileLevel, 0x7F},
      {"audio time scale", a->dwTrackTimeScale, 32000},
      {"audio duration", static_cast<long long>(a->qwTrackDuration), Int(m, "streams.stream.0.duration_ts")},
      {"audio samples", a->dwTrackNumberOfSamples, Int(m, "streams.stream.0.nb_frames")},
      {"audio bit rate", a->dwTrackBitRate, Int(m, "streams.stream.0.bit_rate")},
      {"audio max sample", a->dwTrackMaxSampleSize, max_size(ap)},
      {"channels", a->byAudioChannels, Int(m, "streams.stream.0.channels")},
      {"fixed audio duration", static_cast<long long>(a->qwFixedSampleDuration), 1024},
      {"object type", a->byTrackAudioMpeg4Type, 2},
      {"audio profile level", a->byAudioProfileLevel, 2},
      {"configuration 0", a->achTrackESConfiguration[0], 0x12},
      {"configuration 1", a->achTrackESConfiguration[1], 0x88},
  };
  // SCOPED_TRACE names the row, so a failure says which field differs.
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.probe, f.ours);
  }

  // Stats prints to standard output; the capture is searched for three known lines.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ex.Stats());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("[Video]           dwTrackWidth: 320\n"));
  EXPECT_NE(std::string::npos, out.find("[Audio]achTrackESConfiguration: 12,88\n"));
  EXPECT_NE(std::string::npos, out.find("[MP4]  dwTimeScale: 90000\n"));
}

TEST_F(Mp4ExtractTest, ExtractsStreamsThatDecodeIntoTheChosenDirectory) {
  CMp4Extract ex;
  // Before any Analysis there is nothing to extract.
  EXPECT_EQ(-1, ex.StartExtract(1));  // needs a successful Analysis
  ASSERT_EQ(0, ex.Analysis(&path_[0]));
  const std::string out_dir = dir_ + "/raw";
  // The directory must exist before SetExtractDir points at it.
  ASSERT_TRUE(plat::MakeDirectory(out_dir));
  ASSERT_EQ(0, ex.SetExtractDir(out_dir.c_str()));
  ASSERT_EQ(0, ex.StartExtract(1));
  // The video name carries width x height, frame rate and picture count: 320x240, 15 fps, 30
  // pictures.
  const std::string video = out_dir + "/320x240@15_30F.avc1";
  EXPECT_EQ(video, ex.GetVideoOutPath());
  EXPECT_EQ(1u, ex.GetVideoTrackInfo()->dwIdrCount);  // SPS entries: the repeated one is kept once

  // Reading the raw file as H.264, ffprobe must count all 30 pictures at 320x240.
  mp4test::CommandResult r = mp4test::RunCommand(
      "ffprobe -v error -f h264 -count_frames -show_entries stream=nb_read_frames,width,height -of csv=p=0 '" +
      video + "'");
  EXPECT_EQ("320,240,30\n", r.out);
  // An empty error output from a full decode means the extracted stream decodes cleanly.
  EXPECT_EQ("", mp4test::RunCommand("ffmpeg -nostdin -v error -f h264 -i '" + video + "' -f null -").out);

  // Audio frames as stored, the priming frame included.
  long long stored = 0;
  // The audio output holds the stored frames back to back, so its size equals the sum of ffprobe's
  // packet sizes.
  for (const auto& p : mp4test::ProbePackets(path_, "a")) stored += p.size;
  EXPECT_EQ(stored, plat::FileSizeOfPath(ex.GetAudioOutPath()));
  // The audio name starts with the sample rate and channel count, inside the chosen directory.
  EXPECT_EQ(0u, ex.GetAudioOutPath().find(out_dir + "/32000Hz_1chl_"));

  // Default: beside the MP4 file.
  ASSERT_EQ(0, ex.SetExtractDir(nullptr));
  // Extraction can run again after the directory changes, without a new Analysis.
  ASSERT_EQ(0, ex.StartExtract(1));
  EXPECT_TRUE(plat::FileExists(dir_ + "/320x240@15_30F.avc1"));
  // StartExtract(0) returns 0 and frees the analysis. The next StartExtract(1) then fails, just as
  // one made before any Analysis would.
  EXPECT_EQ(0, ex.StartExtract(0));
  EXPECT_EQ(-1, ex.StartExtract(1));  // released
}

// A fragmented recording of the same 30 pictures must still give 30 video samples and two seconds
// within 40 ms.
TEST_F(Mp4ExtractTest, AnalysesAFragmentedFile) {
  const std::string path = dir_ + "/frag.mp4";
  {
    CMp4Recorder rec;
    CMp4RecorderControl(rec).SetFragmented(TRUE);
    std::string p = path;
    ASSERT_EQ(0, rec.Create(&p[0]));
    ASSERT_EQ(0, rec.SetVidParam(mp4test::kWidth, mp4test::kHeight, mp4test::kFps));
    ASSERT_EQ(0, rec.SetAudParam(32000, 1, 32, 1024));
    ASSERT_EQ(0, rec.Start(TRUE));
    mp4test::WriteClip(rec, 30, 10);
  }
  CMp4Extract ex;
  std::string p = path;
  ASSERT_EQ(0, ex.Analysis(&p[0]));
  mp4test::ProbeMap m = mp4test::Probe(path);
  ASSERT_TRUE(ex.GetVideoTrackInfo() && ex.GetAudioTrackInfo());
  EXPECT_EQ(30u, ex.GetVideoTrackInfo()->dwTrackNumberOfSamples);
  // The audio sample count is compared with ffprobe's packet count, which the clip length does not
  // fix.
  EXPECT_EQ(Int(m, "streams.stream.0.nb_read_packets"), ex.GetAudioTrackInfo()->dwTrackNumberOfSamples);
  EXPECT_EQ(Int(m, "streams.stream.1.duration_ts"), static_cast<long long>(ex.GetVideoTrackInfo()->qwTrackDuration));
  EXPECT_NEAR(2000.0, ex.GetDurationMs(), 40.0);
}

TEST_F(Mp4ExtractTest, RefusesBadNames) {
  struct Case {
    const char* name;
    std::string file;
    bool null_name;
    int result;
  };
  // Analysis returns -1 for a null name, a missing file and non-MP4 contents. It returns 200 for
  // an upper-case extension and for a 300-character name.
  const Case kCases[] = {
      {"null", "", true, -1},
      {"upper-case extension", dir_ + "/clip.MP4", false, 200},
      {"missing file", dir_ + "/none.mp4", false, -1},
      {"not an MP4 inside", dir_ + "/fake.mp4", false, -1},
      {"too long", dir_ + "/" + std::string(300, 'x') + ".mp4", false, 200},
  };
  // Writes 18 bytes of text under an .mp4 name, so the refusal comes from the contents, not the
  // name.
  plat::FileHandle f = plat::FileOpen(dir_ + "/fake.mp4", plat::OpenMode::kCreate);
  ASSERT_NE(plat::kNoFile, f);
  plat::FileWrite(f, "not a movie at all", 18);
  plat::FileClose(f);
  for (const Case& tc : kCases) {
    SCOPED_TRACE(tc.name);
    CMp4Extract ex;
    std::string name = tc.file;
    EXPECT_EQ(tc.result, ex.Analysis(tc.null_name ? nullptr : &name[0]));
    // After any refused Analysis, extraction stays unavailable.
    EXPECT_EQ(-1, ex.StartExtract(1));
  }
}

// For each rate, records a one-frame audio-only file. It then checks the rate index inside the
// configuration bytes and that the track time scale equals the rate.
TEST(Mp4AudioConfigTest, SampleRateIndexAndConfigurationBytes) {
  struct Case {
    u32 rate;
    u8 index;
  };
  // Standard rates map to their own index. 9391 and 9390 fall on either side of the boundary
  // between indexes 10 and 11, and 96000 gives index 0.
  const Case kCases[] = {{32000, 5}, {44100, 4}, {48000, 3}, {8000, 11}, {9391, 10}, {9390, 11}, {96000, 0}};
  const std::string dir = mp4test::TestDir();
  mp4test::AacSource audio;
  // The first Encode calls may return no frames, so Encode is repeated until one arrives.
  std::vector<Bytes> frames;
  while (frames.empty()) frames = audio.Encode();
  for (const Case& tc : kCases) {
    SCOPED_TRACE(tc.rate);
    std::string path = dir + "/rate" + std::to_string(tc.rate) + ".mp4";
    {
      CMp4Recorder rec;
      ASSERT_EQ(0, rec.Create(&path[0]));
      ASSERT_EQ(0, rec.SetAudParam(tc.rate, 1, 1, tc.rate / 1000));
      ASSERT_EQ(0, rec.Start(TRUE));
      // One frame is enough for Analysis to find and describe the audio track.
      ASSERT_EQ(0, rec.SetAudData(frames[0].data(), static_cast<u32>(frames[0].size())));
    }
    CMp4Extract ex;
    ASSERT_EQ(0, ex.Analysis(&path[0]));
    const TMp4TrackInfo* a = ex.GetAudioTrackInfo();
    ASSERT_TRUE(a);
    // Packs object type 2 into the top five bits, the rate index into the next four and one
    // channel into the next four. For 32000 Hz, index 5, this gives 0x1000 | 0x280 | 0x8 = 0x1288,
    // so the bytes are 0x12 and 0x88.
    const u16 config = static_cast<u16>((2 << 11) | (tc.index << 7) | (1 << 3));
    EXPECT_EQ(config >> 8, a->achTrackESConfiguration[0]);
    EXPECT_EQ(config & 0xFF, a->achTrackESConfiguration[1]);
    EXPECT_EQ(tc.rate, a->dwTrackTimeScale);
  }
}

}  // namespace
