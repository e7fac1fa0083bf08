#include "video/RecVidEncWrappper.h"

#include <gtest/gtest.h>

#include "recordtransfer/Mp4Recorder.h"
#include "video/RecVidCompWrapper.h"
#include "video/RecVidDecWrapper.h"

namespace {

TEST(RecVidEncWrappperTest, SettersBeforeInitialisationAreRefused) {
  CRecVidEncWrappper enc;
  EXPECT_EQ(65535, enc.SetVidEncParam(1080, 1920, 106, 15));
  EXPECT_EQ(65535, enc.StartVidEnc(TRUE));
  EXPECT_EQ(65535, enc.SetTransOverCB(nullptr));
  CRecVidDecWrapper dec;
  CRecVidCompWrapper comp;
  CMp4Recorder mp4;
  EXPECT_EQ(10001, enc.InitRecVidEncWrapper(nullptr, &mp4));
  EXPECT_EQ(10001, enc.InitRecVidEncWrapper(&comp, nullptr));
  EXPECT_EQ(0, enc.InitRecVidEncWrapper(&comp, &mp4));
  EXPECT_EQ(0, enc.InitRecVidEncWrapper(&comp, &mp4));  // once only
  EXPECT_EQ(0, enc.SetVidEncParam(1080, 1920, 106, 15));
  EXPECT_EQ(65535, enc.SetVidEncParam(1080, 1920, 105, 15));  // no such media type
  EXPECT_EQ(0, enc.StartVidEnc(TRUE));
}

}  // namespace
