/*
 * Tests CZovRecordTransfer's lifecycle. Before Init, recording calls answer 1 and transfer calls
 * answer 2, while setting the disk check callback already succeeds. After Init, SetParam and
 * Start(TRUE), frames are written to base.tmp and the recording disk is polled until Start(FALSE).
 * A Start that fails leaves nothing polled.
 */
#include "recordtransfer/ZovRecordTransfer.h"

#include <gtest/gtest.h>

#include "base/TestDir.h"
#include "control/RecDiskCheck.h"

namespace {

// Zero-initialised, so bVideo is false and this is an audio frame. The header is version 1 and 108
// bytes, matching what the record file stores.
TMCFRAMEHDR AudioFrame(u32 dwFrameID, u8* payload, u32 len) {
  TMCFRAMEHDR f = {};
  f.dwVer = 1;
  f.dwSize = 108;
  f.dwFrameID = dwFrameID;
  f.pData = payload;
  f.dwDataLen = len;
  f.dwHeight = 16;
  return f;
}

TEST(ZovRecordTransfer, AnswersOneOrTwoBeforeInit) {
  CZovRecordTransfer facade;
  TMcFileHdr hdr = {};
  TChannelStatis st;
  tagTransStatus ts;
  wchar_t path[] = L"/tmp/x";
  EXPECT_EQ(facade.SetParam(hdr, path), 1);
  EXPECT_EQ(facade.Start(TRUE), 1);
  EXPECT_EQ(facade.SetData(nullptr), 1);
  EXPECT_EQ(facade.SetTimeSkipData(nullptr), 1);
  EXPECT_EQ(facade.Pause(TRUE), 1);
  EXPECT_EQ(facade.GetStatis(TRUE, 0, st), 1);
  EXPECT_EQ(facade.SetNewTmpCB(nullptr, 0), 1);
  EXPECT_EQ(facade.SetVidMode(tagRecordVidMode{}, 0), 1);
  EXPECT_EQ(facade.SetDstFilePath(path, path), 2);
  EXPECT_EQ(facade.StartRecTrans(TRUE, TRUE), 2);
  EXPECT_EQ(facade.GetTransStatus(ts), 2);
  EXPECT_EQ(facade.SetNewMp4CB(nullptr, 0), 2);
  EXPECT_EQ(facade.SetRecTransOverCB(nullptr), 2);
  EXPECT_EQ(facade.SaveOneAudToWav(TRUE), 2);
  EXPECT_EQ(facade.SetCompStaticPicture(nullptr, FALSE), 2);
  EXPECT_EQ(facade.SetRecTransDiskCheckCB(nullptr, 0), 0);
  EXPECT_FALSE(DiskCheck_IsPolling());
}

// Init on a live recorder keeps it, so the frame written before still counts. Port 16 is out of
// range and answers 1.
TEST(ZovRecordTransfer, RecordsThroughOneRecorderUntilDestroy) {
  TestDir dir;
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  EXPECT_EQ(facade.SetVidMode(tagRecordVidMode{}, 0), 0);
  TMcFileHdr hdr = {};
  hdr.dwVer = 1;
  hdr.dwSize = 156;
  std::string base = dir.File("rec");
  std::wstring wbase(base.begin(), base.end());
  ASSERT_EQ(facade.SetParam(hdr, &wbase[0]), 0);
  ASSERT_EQ(facade.Start(TRUE), 0);
  EXPECT_TRUE(DiskCheck_IsPolling());
  u8 payload[20] = {};
  TMCFRAMEHDR f = AudioFrame(1, payload, sizeof(payload));
  EXPECT_EQ(facade.SetData(&f), 0);
  ASSERT_EQ(facade.Init(), 0);  // keeps the recorder and its statistics
  TChannelStatis st;
  ASSERT_EQ(facade.GetStatis(FALSE, 0, st), 0);
  EXPECT_EQ(st.dwWrittenFrames, 1u);
  EXPECT_EQ(facade.GetStatis(FALSE, 16, st), 1);
  EXPECT_EQ(facade.Start(FALSE), 0);
  EXPECT_FALSE(DiskCheck_IsPolling());
  EXPECT_EQ(facade.Start(FALSE), 0);  // stopping again is harmless
  // The 156-byte file header, one 108-byte frame header and 20 payload bytes make 284 bytes.
  // Destroy drops the recorder, so SetData answers 1 again and a second Destroy does nothing.
  EXPECT_EQ(ReadWholeFile(base + ".tmp").size(), 156u + 108 + 20);
  facade.Destroy();
  EXPECT_EQ(facade.SetData(&f), 1);
  facade.Destroy();
}

TEST(ZovRecordTransfer, AFailedStartLeavesTheDiskUnwatched) {
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  // Without SetParam, Start answers 300 and must not leave polling on.
  EXPECT_EQ(facade.Start(TRUE), 300);  // no SetParam
  EXPECT_FALSE(DiskCheck_IsPolling());
}

}  // namespace
