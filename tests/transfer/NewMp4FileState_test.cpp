#include "transfer/NewMp4FileState.h"

#include <gtest/gtest.h>

namespace {

TEST(NewMp4FileState, EachFileStartsWhereItsFirstPictureIs) {
  CNewMp4FileState state;
  state.Reset();
  IAudNewFileState& audio = state;
  IVidNewFileState& video = state;
  u32 ms = 99;
  ASSERT_TRUE(audio.NewFileStart(0, &ms));
  EXPECT_EQ(0u, ms);
  EXPECT_FALSE(audio.NewFileStart(1, &ms)) << "no picture has started file 1 yet";
  video.SetNewFileStart(1, 2067);
  ASSERT_TRUE(audio.NewFileStart(1, &ms));
  EXPECT_EQ(2067u, ms);
  EXPECT_FALSE(audio.NewFileStart(2, &ms));
  video.SetNewFileStart(2, 4000);
  ASSERT_TRUE(audio.NewFileStart(2, &ms));
  EXPECT_EQ(4000u, ms);
  video.SetNewFileStart(1, 100);  // late word about an older file changes nothing
  ASSERT_TRUE(audio.NewFileStart(2, &ms));
  EXPECT_EQ(4000u, ms);
}

TEST(NewMp4FileState, AfterTheLastPictureNoFileIsWaitedFor) {
  CNewMp4FileState state;
  state.Reset();
  state.SetNewFileStart(1, 1500);
  state.VideoEnded(3000);
  u32 ms = 0;
  ASSERT_TRUE(state.NewFileStart(1, &ms));
  EXPECT_EQ(1500u, ms);
  // The last picture's write filled file 1: file 2 begins at the video's end.
  ASSERT_TRUE(state.NewFileStart(2, &ms));
  EXPECT_EQ(3000u, ms);
  // A new transfer starts clean.
  state.Reset();
  EXPECT_FALSE(state.NewFileStart(1, &ms));
}

}  // namespace
