/*
 * Tests CZqRecord, which writes frames into a ".tmp" record file: a 156-byte file header, then for
 * each frame a 108-byte frame header followed by its payload. The fixture calls SetParam, which
 * creates the file and writes its header, and then Start(TRUE). Push sends frames through SetData,
 * and Statis reads the per-channel counts from GetStatis. Tests cover refused frames, waiting for
 * key frames, marks after a pause, splitting into numbered files by dwMaxSizePerMp4, base path
 * limits and stopping on a full disk.
 */
#include "record/ZqRecord.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "record/RecordTestUtil.h"
#include "recordtransfer/rt_results.h"

namespace {

struct NewFileCall {
  std::wstring name;
  u32 buf_size;
  emFileType type;
  u32 user;
};
// The callback is a plain function with no object, so the calls go into a global list that SetUp
// clears before each test.
std::vector<NewFileCall> g_new_files;
void OnNewFile(wchar_t* name, u32 buf_size, emFileType type, u32 user) {
  g_new_files.push_back({name, buf_size, type, user});
}

class ZqRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { g_new_files.clear(); }

  // SetParam and Start on "<dir>/<base>".
  void Begin(u32 dwMaxSize = 0, const std::string& base = "rec") {
    base_ = dir_.File(base);
    ASSERT_EQ(rec_.SetParam(MakeFileHdr(dwMaxSize), W(base_).c_str()), 0);
    ASSERT_EQ(rec_.Start(TRUE), 0);
  }
  // The payload is filled with the low byte of the frame id, so frames differ byte by byte.
  u16 Push(bool bVideo, u32 dwPort, u32 dwFrameID, bool bKey = true, u32 dwBytes = 16) {
    std::vector<u8> payload(dwBytes, static_cast<u8>(dwFrameID));
    TMCFRAMEHDR f = MakeFrame(bVideo, dwPort, dwFrameID, payload, bKey);
    return rec_.SetData(&f);
  }
  TChannelStatis Statis(bool bVideo, u32 dwPort) {
    TChannelStatis t;
    EXPECT_EQ(rec_.GetStatis(bVideo, dwPort, t), 0);
    return t;
  }
  // bTimeSkip of every frame in the first record file, in order.
  std::vector<u32> TimeSkips() {
    std::string b = ReadWholeFile(base_ + ".tmp");
    std::vector<u32> out;
    // Walks the frames from just past the file header. Each step skips 108 header bytes plus the
    // payload length stored at offset 44, and reads bTimeSkip at offset 24. The walk stops when
    // fewer than 108 bytes remain.
    for (size_t pos = 156; pos + 108 <= b.size(); pos += 108 + Le32At(b, pos + 44)) {
      out.push_back(Le32At(b, pos + 24));
    }
    return out;
  }

  TestDir dir_;
  std::string base_;
  CZqRecord rec_;
};

TEST_F(ZqRecordTest, NothingIsRecordedBeforeStartAndStartNeedsAFile) {
  EXPECT_EQ(Push(false, 0, 1), 0);
  EXPECT_EQ(Statis(false, 0).dwRecvFrames, 0u);
  EXPECT_EQ(rec_.Start(TRUE), 300);
  EXPECT_EQ(rec_.SetTimeSkipData(nullptr), 0);  // not started
}

TEST_F(ZqRecordTest, RefusesBadFramesWithTheirCodes) {
  Begin();
  std::vector<u8> payload(4, 1);
  TMCFRAMEHDR good = MakeFrame(true, 3, 1, payload);
  struct Case {
    const char* name;
    void (*spoil)(TMCFRAMEHDR&);
    u16 want;
  } cases[] = {
      {"port 16", [](TMCFRAMEHDR& f) { f.dwDecPort = 16; }, 101},
      {"null payload", [](TMCFRAMEHDR& f) { f.pData = nullptr; }, 103},
      {"empty payload", [](TMCFRAMEHDR& f) { f.dwDataLen = 0; }, 103},
      {"length with the top bit", [](TMCFRAMEHDR& f) { f.dwDataLen = 0x80000000u; }, 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMCFRAMEHDR f = good;
    c.spoil(f);
    EXPECT_EQ(rec_.SetData(&f), c.want);
  }
  EXPECT_EQ(rec_.SetData(nullptr), RT_REC_NULL_FRAME);
  EXPECT_EQ(rec_.SetTimeSkipData(nullptr), RT_REC_NULL_FRAME);
  TChannelStatis st = Statis(true, 3);
  // Only the three payload cases land on channel 3. The port-16 frame has no channel, and asking
  // for port 16 returns 1.
  EXPECT_EQ(st.dwInvalidFrames, 3u);
  EXPECT_EQ(st.bWaitKeyFrame, 1);
  EXPECT_EQ(st.dwWrittenFrames, 0u);
  TChannelStatis dummy;
  EXPECT_EQ(rec_.GetStatis(TRUE, 16, dummy), 1);
  EXPECT_EQ(ReadWholeFile(base_ + ".tmp").size(), 156u);  // nothing of a refused frame
}

// Frames 1, 2, 3, 6, 7, 8 and 20 are received (7), and only 2, 3 and 8 are written (3). The
// timestamps follow received frames, not written ones: the first is frame 1 (1000 + 1*40 = 1040)
// and the last is frame 20 (1000 + 20*40 = 1800).
TEST_F(ZqRecordTest, VideoWaitsForAKeyFrameAfterAGapOrAFormatChange) {
  Begin();
  EXPECT_EQ(Push(true, 0, 1, false), RT_REC_WAIT_KEYFRAME);  // a stream starts with a key frame
  EXPECT_EQ(Push(true, 0, 2, true), 0);
  EXPECT_EQ(Push(true, 0, 3, false), 0);
  EXPECT_EQ(Push(true, 0, 6, false), RT_REC_WAIT_KEYFRAME);  // ids 4 and 5 lost
  EXPECT_EQ(Statis(true, 0).dwLostFrames, 2u);
  EXPECT_EQ(Push(true, 0, 7, false), RT_REC_WAIT_KEYFRAME);
  EXPECT_EQ(Push(true, 0, 8, true), 0);
  // A new picture size drops until a key frame; the id jump is not a loss.
  std::vector<u8> payload(8, 1);
  TMCFRAMEHDR f = MakeFrame(true, 0, 20, payload, false);
  f.dwWidth = 640;
  EXPECT_EQ(rec_.SetData(&f), RT_REC_WAIT_KEYFRAME);
  TChannelStatis st = Statis(true, 0);
  EXPECT_EQ(st.dwLostFrames, 2u);
  EXPECT_EQ(st.dwWidth, 640u);
  EXPECT_EQ(st.dwRecvFrames, 7u);
  EXPECT_EQ(st.dwWrittenFrames, 3u);
  EXPECT_EQ(st.dwFirstTimeStamp, 1040u);
  EXPECT_EQ(st.dwLastTimeStamp, 1800u);
  // Audio never waits: a gap is only counted.
  EXPECT_EQ(Push(false, 0, 1, false), 0);
  EXPECT_EQ(Push(false, 0, 5, false), 0);
  // Frames 1 then 5 leave out 2, 3 and 4, which counts 3 lost.
  EXPECT_EQ(Statis(false, 0).dwLostFrames, 3u);
}

// The written frames are 1, 3, 4, 5 and 6. Frame 3 is marked as the first frame after the resume.
// Frame 5 is marked because it came through SetTimeSkipData. Start(FALSE) closes the file so that
// it can be read.
TEST_F(ZqRecordTest, MarksExactlyTheFirstFrameAfterAResume) {
  Begin();
  EXPECT_EQ(Push(false, 1, 1), 0);
  EXPECT_EQ(rec_.Pause(TRUE), 0);
  EXPECT_EQ(Push(false, 1, 2), 0);  // dropped, not counted
  EXPECT_EQ(Statis(false, 1).dwRecvFrames, 1u);
  EXPECT_EQ(rec_.Pause(FALSE), 0);
  EXPECT_EQ(Push(false, 1, 3), 0);
  EXPECT_EQ(Push(false, 1, 4), 0);
  std::vector<u8> payload(4, 1);
  TMCFRAMEHDR f = MakeFrame(false, 1, 5, payload);
  EXPECT_EQ(rec_.SetTimeSkipData(&f), 0);
  EXPECT_EQ(Push(false, 1, 6), 0);
  EXPECT_EQ(rec_.Start(FALSE), 0);
  EXPECT_EQ(TimeSkips(), (std::vector<u32>{0, 1, 0, 1, 0}));
}

// Each file is 156 + 108 + 900 = 1164 bytes, which is over 1000, so every frame ends its file. The
// callback fires for rec.tmp as well, giving ten calls. Frame 10 fills rec-9.tmp, and because
// there is no rec-10.tmp the recorder stops.
TEST_F(ZqRecordTest, SplitsIntoTenNumberedFilesThenStops) {
  ASSERT_EQ(rec_.SetNewTmpCB(nullptr, 0), RT_ERR_GENERIC);
  ASSERT_EQ(rec_.SetNewTmpCB(OnNewFile, 77), 0);
  testing::internal::CaptureStdout();
  Begin(1000);
  // Header (156) plus one frame (1008) reach the limit: one frame per file.
  for (u32 i = 1; i <= 9; ++i) ASSERT_EQ(Push(false, 0, i, true, 900), 0) << i;
  EXPECT_EQ(Push(false, 0, 10, true, 900), RT_REC_WRITE_STOPPED);
  EXPECT_EQ(Push(false, 0, 11, true, 900), 0);  // stopped
  std::string out = testing::internal::GetCapturedStdout();

  ASSERT_EQ(g_new_files.size(), 10u);
  for (u32 n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    std::string name = base_ + (n == 0 ? "" : "-" + std::to_string(n)) + ".tmp";
    EXPECT_EQ(g_new_files[n].name, W(name));
    // buf_size is the callback's buffer length in bytes, not in characters.
    EXPECT_EQ(g_new_files[n].buf_size, MAX_MC_PATH * sizeof(wchar_t));
    EXPECT_EQ(g_new_files[n].type, emFileType_Tmp);
    EXPECT_EQ(g_new_files[n].user, 77u);
    EXPECT_NE(out.find("m_pNewTmpCB>>> " + name + "\n"), std::string::npos);
    std::string b = ReadWholeFile(name);
    ASSERT_EQ(b.size(), 156u + 108 + 900);
    // Offset 20 of each file header holds the dwMaxSizePerMp4 from SetParam.
    EXPECT_EQ(Le32At(b, 20), 1000u);
    EXPECT_EQ(Le32At(b, 156 + 32), n + 1);  // the frame id
  }
  EXPECT_FALSE(std::filesystem::exists(base_ + "-10.tmp"));
}

// After a video frame ends the file, the next file must begin on a key frame, so the wait for one
// is set again.
TEST_F(ZqRecordTest, AVideoFrameThatEndsAFileAnswers105) {
  Begin(400);
  EXPECT_EQ(Push(false, 0, 1, true, 100), 0);
  EXPECT_EQ(Push(true, 2, 1, true, 100), RT_REC_NEW_FILE);  // 156 + 208 + 208 >= 400
  EXPECT_EQ(Statis(true, 2).bWaitKeyFrame, 1);
  EXPECT_EQ(Statis(false, 0).dwRecvFrames, 0u);  // statistics start again
  EXPECT_EQ(Push(true, 2, 2, false), RT_REC_WAIT_KEYFRAME);
}

// The frames are 272 bytes against a limit of 200, so each one ends its file. The ".tmp" in the
// directory name stays as it is.
TEST_F(ZqRecordTest, OnlyTheRecordersOwnExtensionIsNumbered) {
  std::filesystem::create_directories(dir_.File("day.tmp"));
  Begin(200, "day.tmp/rec");
  EXPECT_EQ(Push(false, 0, 1, true, 100), 0);
  EXPECT_EQ(Push(false, 0, 2, true, 100), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("day.tmp/rec-1.tmp")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("day.tmp/rec-2.tmp")));
}

// The limit is on the base path without ".tmp". Once a SetParam fails, Start refuses even though
// an earlier SetParam had succeeded.
TEST_F(ZqRecordTest, BasePathsUpTo255CharactersAreAccepted) {
  std::string dir = dir_.Path() + "/";
  ASSERT_LT(dir.size(), 200u);
  std::string base255 = dir + std::string(255 - dir.size(), 'b');
  EXPECT_EQ(rec_.SetParam(MakeFileHdr(), W(base255).c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(base255 + ".tmp"));
  std::string base256 = dir + std::string(256 - dir.size(), 'c');
  EXPECT_EQ(rec_.SetParam(MakeFileHdr(), W(base256).c_str()), RT_ERR_PATH);
  EXPECT_EQ(rec_.SetParam(MakeFileHdr(), nullptr), RT_ERR_PATH);
  EXPECT_EQ(rec_.Start(TRUE), 300);
  EXPECT_EQ(rec_.SetParam(MakeFileHdr(), W(dir_.File("no/such/dir/rec")).c_str()), RT_ERR_OPEN);
}

// The file already holds 156 + 1108 bytes, so only 300 of the second frame's 1108 fit. Those bytes
// are removed again, which leaves the file ending after frame 1.
TEST_F(ZqRecordTest, AFullDiskStopsTheRecordingAndKeepsEveryWholeFrame) {
  Begin();
  EXPECT_EQ(Push(false, 0, 1, true, 1000), 0);
  {
    FileSizeLimit limit(156 + 1108 + 300);
    EXPECT_EQ(Push(false, 0, 2, true, 1000), RT_REC_WRITE_STOPPED);
  }
  EXPECT_EQ(Push(false, 0, 3, true, 1000), 0);  // stopped
  EXPECT_EQ(ReadWholeFile(base_ + ".tmp").size(), 156u + 1108);
  EXPECT_EQ(rec_.Start(TRUE), 300);  // the file is closed: a new SetParam first
}

}  // namespace
