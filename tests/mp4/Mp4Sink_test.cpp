// The MP4 sink alone, driven through fake links on the test's thread: what it
// writes (read back by ffprobe), what it asks upstream, and how each side's
// end completes the stream.
#include "mp4/Mp4Sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/Mp4RecorderControl.h"
#include "mp4/Mp4TestMedia.h"
#include "recordtransfer/Mp4Recorder.h"

using mp4test::Bytes;
using mp4test::kFps;
using mp4test::kHeight;
using mp4test::kWidth;

namespace {

constexpr u32 kAudBitRate = 64000;
constexpr size_t kPictures = 45;
constexpr size_t kAudioFrames = 94;  // 3 s of 32 ms frames

u32 PictureMs(size_t i) { return static_cast<u32>((i * 1000 + kFps - 1) / kFps); }

// A sink with its two links and the ends it reported, in order.
struct SinkUnderTest {
  explicit SinkUnderTest(CMp4Recorder* pcWriter, bool bVideo = true) : sink(pcWriter) {
    sink.SetLinks(bVideo ? &video : nullptr, &audio);
    sink.SetSideEnded([this](BOOL32 bAudio) { ends.push_back(bAudio); });
  }
  // Lets the sink take everything queued.
  void Drain() {
    while (sink.Process(0) == StageStatus::kOk) {
    }
  }
  void PushPicture(const Bytes& b, u32 dwMs) {
    TMediaBuffer t;
    t.abyData = b;
    t.nPtsMs = dwMs;
    t.bKey = true;
    ASSERT_EQ(LinkStatus::kOk, video.PushBuffer(std::move(t), 0));
  }
  void PushAudio(const Bytes& b) {
    TMediaBuffer t;
    t.abyData = b;
    ASSERT_EQ(LinkStatus::kOk, audio.PushBuffer(std::move(t), 0));
  }
  CMediaLink video{"video", kPictures + 1};
  CMediaLink audio{"audio", kAudioFrames + 1};
  CMp4Sink sink;
  std::vector<BOOL32> ends;
};

class Mp4SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mp4test::TestDir();
    mp4test::H264Source video(kWidth, kHeight, kFps, 1);  // every picture may open a file
    mp4test::AacSource audio;
    ASSERT_TRUE(video.ok() && audio.ok());
    for (size_t i = 0; i < kPictures; ++i) {
      pictures_.push_back(video.Encode(static_cast<int>(i), true));
      videoBytes_ += pictures_.back().size();
    }
    while (frames_.size() < kAudioFrames) {
      for (Bytes& f : audio.Encode()) frames_.push_back(f);
    }
    frames_.resize(kAudioFrames);
  }
  void TearDown() override { mp4test::CleanDir(dir_); }

  void Open(CMp4Recorder& rec, const std::string& path, u32 dwLimit) {
    CMp4RecorderControl(rec).SetSizeLimitForTest(dwLimit);
    CMp4RecorderControl(rec).SetVideoLedSplit(TRUE, kAudBitRate);
    mp4test::OpenForTransfer(rec, path);
  }

  std::string dir_;
  std::vector<Bytes> pictures_;
  std::vector<Bytes> frames_;
  u64 videoBytes_ = 0;
};

// Per output file: pictures and audio frames, read back by ffprobe.
struct FileCounts {
  size_t pictures = 0;
  size_t audioFrames = 0;
  bool operator==(const FileCounts& o) const { return pictures == o.pictures && audioFrames == o.audioFrames; }
};

// Whatever order the two links fill in, a move to the next file is asked
// upstream as a key frame for that file before the picture that filled the
// file is answered, and every audio frame lands in the file its time falls
// in: the files are the same.
TEST_F(Mp4SinkTest, ASplitAsksForAKeyFrameAndPlacesTheHeldAudioByItsTime) {
  enum class Order { kAudioAhead, kVideoAhead, kInStep };
  struct Case {
    const char* pchName;
    Order eOrder;
  };
  const Case kCases[] = {
      {"AudioAheadOfTheVideo", Order::kAudioAhead},
      {"VideoAheadOfTheAudio", Order::kVideoAhead},
      {"InStep", Order::kInStep},
  };
  // About four files.
  const u32 dwLimit = static_cast<u32>((videoBytes_ + 3 * kAudBitRate / 8) / 4);
  std::vector<FileCounts> reference;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pchName);
    CMp4Recorder rec;
    Open(rec, dir_ + "/" + c.pchName + ".mp4", dwLimit);
    SinkUnderTest t(&rec);
    ASSERT_EQ(StageStatus::kOk, t.sink.Configure());
    ASSERT_EQ(StageStatus::kOk, t.sink.Start());
    // The picture after which each request came, and the file it asked for.
    std::vector<size_t> requestAfter;
    std::vector<u32> requestFile;
    size_t k = 0;
    auto pushAudioUntil = [&](size_t end) {
      for (; k < end; ++k) ASSERT_NO_FATAL_FAILURE(t.PushAudio(frames_[k]));
      t.Drain();
    };
    if (c.eOrder == Order::kAudioAhead) pushAudioUntil(kAudioFrames);
    for (size_t i = 0; i < kPictures; ++i) {
      if (c.eOrder == Order::kInStep) {
        size_t end = k;
        while (end < kAudioFrames && end * 32 < PictureMs(i)) ++end;
        pushAudioUntil(end);
      }
      ASSERT_NO_FATAL_FAILURE(t.PushPicture(pictures_[i], PictureMs(i)));
      t.Drain();
      // Each picture is answered once, after any request it caused.
      TLinkUpEvent e;
      bool answered = false;
      while (t.video.TakeUpstream(&e)) {
        ASSERT_FALSE(answered) << "a request came after the answer of picture " << i;
        if (e.eKind == LinkUpKind::kKeyFrameRequest) {
          requestAfter.push_back(i);
          requestFile.push_back(e.nValue);
        } else {
          EXPECT_EQ(PictureMs(i), e.nValue);
          answered = true;
        }
      }
      EXPECT_TRUE(answered) << "picture " << i;
    }
    pushAudioUntil(kAudioFrames);
    ASSERT_EQ(LinkStatus::kOk, t.video.PushEvent(LinkItemKind::kEndOfStream, 0, 0));
    ASSERT_EQ(LinkStatus::kOk, t.audio.PushEvent(LinkItemKind::kEndOfStream, 0, 0));
    t.Drain();
    EXPECT_EQ(StageStatus::kEnded, t.sink.Process(0));
    const std::vector<std::string> files = CMp4RecorderControl(rec).GetFilesMade();
    ASSERT_EQ(0, rec.Start(FALSE));

    ASSERT_GE(files.size(), 3u) << "the limit should split the output";
    ASSERT_EQ(files.size() - 1, requestFile.size());
    EXPECT_EQ(requestFile.size(), t.sink.KeyFrameRequests());
    std::vector<FileCounts> counts;
    size_t firstPicture = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE(files[f]);
      FileCounts n;
      n.pictures = mp4test::ProbePackets(files[f], "v").size();
      n.audioFrames = mp4test::ProbePackets(files[f], "a").size();
      counts.push_back(n);
      if (f > 0) {
        // File f was asked for after the picture just before its first one.
        EXPECT_EQ(f, requestFile[f - 1]);
        EXPECT_EQ(firstPicture - 1, requestAfter[f - 1]);
      }
      // A file's audio spans its pictures (the last takes the rest).
      const double videoS = static_cast<double>(n.pictures) / kFps;
      const double audioS = n.audioFrames * 0.032;
      if (f + 1 < files.size()) EXPECT_NEAR(videoS, audioS, 0.064);
      firstPicture += n.pictures;
    }
    size_t pictures = 0, audioFrames = 0;
    for (const FileCounts& n : counts) {
      pictures += n.pictures;
      audioFrames += n.audioFrames;
    }
    EXPECT_EQ(kPictures, pictures);
    EXPECT_EQ(kAudioFrames, audioFrames);
    // Both ends were queued: the audio is taken first.
    EXPECT_EQ((std::vector<BOOL32>{TRUE, FALSE}), t.ends);
    if (reference.empty()) reference = counts;
    EXPECT_TRUE(reference == counts) << "the files differ from the first order's";
  }
}

// The end of each side completes once; the sink then ends; a stream without
// video ends with the audio's end alone.
TEST_F(Mp4SinkTest, EachSidesEndCompletesOnceAndThenTheStreamEnds) {
  struct Case {
    const char* pchName;
    bool bVideo;
    std::vector<BOOL32> ends;
  };
  const Case kCases[] = {
      {"VideoAndAudio", true, {FALSE, TRUE}},
      {"AudioOnly", false, {TRUE}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pchName);
    CMp4Recorder rec;
    Open(rec, dir_ + "/" + c.pchName + ".mp4", 0);
    SinkUnderTest t(&rec, c.bVideo);
    ASSERT_EQ(StageStatus::kOk, t.sink.Configure());
    ASSERT_EQ(StageStatus::kOk, t.sink.Start());
    EXPECT_EQ(StageStatus::kIdle, t.sink.Process(0));
    for (size_t k = 0; k < 10; ++k) ASSERT_NO_FATAL_FAILURE(t.PushAudio(frames_[k]));
    if (c.bVideo) {
      for (size_t i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(t.PushPicture(pictures_[i], PictureMs(i)));
      ASSERT_EQ(LinkStatus::kOk, t.video.PushEvent(LinkItemKind::kEndOfStream, 0, 0));
    }
    t.Drain();
    EXPECT_EQ(c.bVideo ? 1u : 0u, t.ends.size()) << "the audio has not ended yet";
    ASSERT_EQ(LinkStatus::kOk, t.audio.PushEvent(LinkItemKind::kEndOfStream, 0, 0));
    t.Drain();
    EXPECT_EQ(c.ends, t.ends);
    EXPECT_EQ(StageStatus::kEnded, t.sink.Process(0));
    EXPECT_EQ(c.ends, t.ends) << "reported once";
    const std::string path = CMp4RecorderControl(rec).GetFilesMade().at(0);
    ASSERT_EQ(0, rec.Start(FALSE));
    EXPECT_EQ(10u, mp4test::ProbePackets(path, "a").size());
    EXPECT_EQ(c.bVideo ? 5u : 0u, mp4test::ProbePackets(path, "v").size());
  }
}

TEST_F(Mp4SinkTest, WithoutAnAudioLinkOrAfterAnAbortTheSinkRefusesOrStops) {
  CMp4Recorder rec;
  CMediaLink video("video", 2);
  CMediaLink audio("audio", 2);
  CMp4Sink sink(&rec);
  sink.SetLinks(&video, nullptr);
  EXPECT_STREQ("failed", StageStatusName(sink.Configure()));
  EXPECT_STREQ("failed", StageStatusName(sink.Start()));
  sink.SetLinks(&video, &audio);
  ASSERT_EQ(StageStatus::kOk, sink.Configure());
  ASSERT_EQ(StageStatus::kOk, sink.Start());
  audio.Abort();
  EXPECT_STREQ("stopped", StageStatusName(sink.Process(0)));
  ASSERT_EQ(StageStatus::kOk, sink.Start());
  sink.Stop();
  EXPECT_STREQ("stopped", StageStatusName(sink.Process(0)));
}

}  // namespace
