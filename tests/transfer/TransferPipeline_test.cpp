/*
 * Exercises CTransferPipeline's lifecycle. Build wires up the MP4 sink, audio decoder and video
 * compositor and hands the sink a callback that reports when a side ends; TearDown releases them
 * and leaves the pipeline buildable again. The second test creates an output file, then starts and
 * flushes the pipeline for each record mode. It checks that each flushed side reports its end
 * exactly once, and that video is closed through CloseVideoSide after its report.
 */
#include "transfer/TransferPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/Platform.h"
#include "base/TestDir.h"
#include "recordtransfer/Mp4Recorder.h"

namespace {

// Counts the ends the pipeline's sink reports.
struct FakeEndReport {
  // The lambda captures this, so the report must outlive the pipeline; each test declares it
  // before the pipeline for that reason.
  CMp4Sink::SideEndedFn Fn() {
    return [this](BOOL32 bAudio) { (bAudio ? audio : video) += 1; };
  }
  std::atomic<int> audio{0};
  std::atomic<int> video{0};
};

// Polls once per millisecond for at most 20000 rounds, then says whether the count reached want,
// so a missing report fails the check instead of hanging.
bool WaitFor(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 20000 && n.load() < want; ++i) plat::SleepMs(1);
  return n.load() >= want;
}

TEST(TransferPipeline, BuildsWholeAndTearsDownToNothing) {
  FakeEndReport report;
  CTransferPipeline pipeline;
  EXPECT_FALSE(pipeline.IsBuilt());
  EXPECT_EQ(nullptr, pipeline.Mp4());
  // Two rounds show that a torn-down pipeline builds again from scratch.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, pipeline.Build(report.Fn()));
    EXPECT_TRUE(pipeline.IsBuilt());
    EXPECT_NE(nullptr, pipeline.Mp4());
    EXPECT_NE(nullptr, pipeline.AudDec());
    EXPECT_NE(nullptr, pipeline.VidComp());
    pipeline.TearDown();
    EXPECT_FALSE(pipeline.IsBuilt());
    EXPECT_EQ(nullptr, pipeline.VidComp());
  }
  // Nothing was flushed: nobody heard of an end.
  EXPECT_EQ(0, report.audio.load());
  EXPECT_EQ(0, report.video.load());
}

TEST(TransferPipeline, EachFlushedSideReportsItsEndOnceAndAnAudioOnlyRecordingOnlyTheAudio) {
  struct Case {
    u32 mode;
    int audio;
    int video;
  };
  // Mode 1 expects one end per side; mode 2 expects only the audio end.
  const Case kCases[] = {{1, 1, 1}, {2, 1, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    TestDir dir;
    FakeEndReport report;
    CTransferPipeline pipeline;
    ASSERT_EQ(0, pipeline.Build(report.Fn()));
    std::string path = dir.File("out.mp4");
    ASSERT_EQ(0, pipeline.Mp4()->Create(&path[0]));
    pipeline.Start(c.mode, 0);
    tagRecordVidMode tVid{};
    // Flushing with 1000 as both times copies them into tVid's start and end.
    ASSERT_EQ(0u, pipeline.Flush(c.mode, 1000, 1000, &tVid));
    EXPECT_EQ(1000u, tVid.dwStartTime);
    EXPECT_EQ(1000u, tVid.dwEndTime);
    EXPECT_TRUE(WaitFor(report.audio, c.audio));
    if (c.video != 0) {
      EXPECT_TRUE(WaitFor(report.video, c.video));
      EXPECT_EQ(0u, pipeline.CloseVideoSide());
    }
    // Waits so that a duplicate report would arrive before the counts are compared again.
    plat::SleepMs(50);  // a second report would come now
    EXPECT_EQ(c.audio, report.audio.load());
    EXPECT_EQ(c.video, report.video.load());
    pipeline.Mp4()->Start(FALSE);
  }
}

}  // namespace
