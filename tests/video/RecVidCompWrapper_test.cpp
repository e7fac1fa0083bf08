/*
 * Checks the call-order rules of CRecVidCompWrapper. Its setters are refused until
 * InitRecVidCompWrapper has received both a decode wrapper and a recorder, and a second Init still
 * succeeds. It also checks the length limit on the static picture path, and that the encode side
 * gets an error and no picture while nothing has been composed.
 */
#include "video/RecVidCompWrapper.h"

#include <gtest/gtest.h>

#include <string>

#include "recordtransfer/Mp4Recorder.h"
#include "recordtransfer/rt_results.h"
#include "video/RecVidDecWrapper.h"

namespace {

TEST(RecVidCompWrapperTest, SettersBeforeInitialisationAreRefused) {
  CRecVidCompWrapper comp;
  EXPECT_EQ(RT_ERR_GENERIC, comp.SetVidCompParam(1080, 1920, 106, 15));
  EXPECT_EQ(RT_ERR_GENERIC, comp.StartVidComp(TRUE));
  CRecVidDecWrapper dec;
  CMp4Recorder mp4;
  EXPECT_EQ(RT_ERR_NO_OBJECT, comp.InitRecVidCompWrapper(nullptr, &mp4));
  EXPECT_EQ(RT_ERR_NO_OBJECT, comp.InitRecVidCompWrapper(&dec, nullptr));
  EXPECT_EQ(0u, comp.InitRecVidCompWrapper(&dec, &mp4));
  EXPECT_EQ(0u, comp.InitRecVidCompWrapper(&dec, &mp4));  // once only
  EXPECT_EQ(0u, comp.SetVidCompParam(1080, 1920, 106, 15));
  EXPECT_EQ(0u, comp.StartVidComp(TRUE));
}

TEST(RecVidCompWrapperTest, StaticPicturePathMustBeShorterThan261Characters) {
  CRecVidCompWrapper comp;
  const std::wstring ok(260, L'a');
  const std::wstring tooLong(261, L'a');
  // 260 wide characters are accepted, so the bound counts characters rather than bytes of the
  // string.
  EXPECT_EQ(0u, comp.SetStaticPicBmp(ok.c_str(), TRUE, TRUE));
  EXPECT_EQ(RT_ERR_GENERIC, comp.SetStaticPicBmp(tooLong.c_str(), TRUE, TRUE));
  EXPECT_EQ(RT_ERR_GENERIC, comp.SetStaticPicBmp(nullptr, TRUE, TRUE));
}

TEST(RecVidCompWrapperTest, EncodeSideSeesNoPictureAndNoEndWhileNothingWasComposed) {
  CRecVidCompWrapper comp;
  std::atomic<BOOL32> running{FALSE};  // the caller is stopping: the wait ends at once
  TVidEncInData* rec = nullptr;
  BOOL32 bEnd = TRUE;
  EXPECT_EQ(RT_ERR_GENERIC, comp.GetEncInData(&rec, nullptr, &bEnd, &running));
  EXPECT_EQ(nullptr, rec);
  EXPECT_EQ(RT_ERR_GENERIC, comp.ReturnEncInData(nullptr));
}

}  // namespace
