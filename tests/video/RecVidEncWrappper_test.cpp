#include "video/RecVidEncWrappper.h"

#include <gtest/gtest.h>

#include "base/MediaLink.h"
#include "recordtransfer/rt_results.h"
#include "video/RecVidCompWrapper.h"
#include "video/RecVidDecWrapper.h"
#include "video/VidEncoder.h"

namespace {

TEST(RecVidEncWrappperTest, SettersBeforeInitialisationAreRefused) {
  // The stages the encode stage reads from outlive its thread.
  CRecVidDecWrapper dec;
  CRecVidCompWrapper comp;
  CMediaLink link("video", 4);
  const u32 before = CVidEncoder::InstanceCount();
  CRecVidEncWrappper enc;
  // The wrapper encodes with the one encoder it creates in Init: none
  // (and no hardware encoder instance) is built with the wrapper itself.
  EXPECT_EQ(before, CVidEncoder::InstanceCount());
  EXPECT_EQ(RT_ERR_GENERIC, enc.SetVidEncParam(1080, 1920, 106, 15));
  EXPECT_EQ(RT_ERR_GENERIC, enc.StartVidEnc(TRUE));
  EXPECT_EQ(RT_ERR_NO_OBJECT, enc.InitRecVidEncWrapper(nullptr, &link));
  EXPECT_EQ(RT_ERR_NO_OBJECT, enc.InitRecVidEncWrapper(&comp, nullptr));
  EXPECT_EQ(0, enc.InitRecVidEncWrapper(&comp, &link));
  EXPECT_EQ(0, enc.InitRecVidEncWrapper(&comp, &link));  // once only
  EXPECT_EQ(before + 1, CVidEncoder::InstanceCount());
  EXPECT_EQ(0, enc.SetVidEncParam(1080, 1920, 106, 15));
  EXPECT_EQ(RT_ERR_GENERIC, enc.SetVidEncParam(1080, 1920, 105, 15));  // no such media type
  EXPECT_EQ(0, enc.StartVidEnc(TRUE));
}

}  // namespace
