#include "transfer/NewMp4FileState.h"

#include <gtest/gtest.h>

namespace {

TEST(NewMp4FileState, TheVideoSideFixesTheStartOfAFileEitherSideStarted) {
  CNewMp4FileState state;
  state.Reset();
  IAudNewFileState& audio = state;
  IVidNewFileState& video = state;
  EXPECT_FALSE(audio.IsNewFilePending());
  audio.RaiseNewFile();
  EXPECT_TRUE(video.IsNewFilePending());
  video.SetNewFileStart(2067);
  EXPECT_FALSE(audio.IsNewFilePending());
  EXPECT_EQ(2067u, audio.NewFileStartMs());
  video.RaiseNewFile();
  EXPECT_TRUE(audio.IsNewFilePending());
  video.SetNewFileStart(4000);
  EXPECT_EQ(4000u, audio.NewFileStartMs());
}

TEST(NewMp4FileState, AfterTheLastPictureNothingIsLeftPending) {
  CNewMp4FileState state;
  state.Reset();
  // The last picture's write started a file: the video ends at 3000 ms.
  state.RaiseNewFile();
  state.VideoEnded(3000);
  EXPECT_FALSE(state.IsNewFilePending());
  EXPECT_EQ(3000u, state.NewFileStartMs());
  // An audio write after the video's end: nobody would settle it.
  state.RaiseNewFile();
  EXPECT_FALSE(state.IsNewFilePending());
  // A new transfer starts clean.
  state.Reset();
  state.RaiseNewFile();
  EXPECT_TRUE(state.IsNewFilePending());
  EXPECT_EQ(0u, state.NewFileStartMs());
}

TEST(NewMp4FileState, AVideoEndWithoutASwitchKeepsTheCurrentStart) {
  CNewMp4FileState state;
  state.Reset();
  state.RaiseNewFile();
  state.SetNewFileStart(1500);
  state.VideoEnded(3000);
  EXPECT_EQ(1500u, state.NewFileStartMs());
}

}  // namespace
