// HwCodecWrapper.so through its entry points. This machine has no VA device,
// so the test covers the refusal the video encoder falls back on.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/LoadDll.h"
#include "zq_video_api.h"

namespace {

class HwCodecWrapperTest : public testing::Test {
 protected:
  // Each test gets its own loader; the ASSERT ends the test if the library fails to load.
  void SetUp() override { ASSERT_EQ(loader_.LoadDll(LOAD_DLL_HWCODEC), TRUE); }
  template <typename Fn>
  Fn Get(u32 entry) {
    // Casts the entry picked by index to Fn, so the caller must pass the PFN type that matches
    // that entry.
    return loader_.Entry<Fn>(LOAD_DLL_HWCODEC, entry);
  }
  CLoadDll loader_;
};

TVideoEncParam H264Param() {
  // Value-initialised, so every field not set below is zero.
  TVideoEncParam p{};
  p.m_byEncType = 106;
  p.m_wIDRInterval = 150;
  p.m_byMaxQP = 50;
  p.m_byMinQP = 20;
  p.m_wBitRate = 2048;
  p.m_wWidth = 1920;
  p.m_wHeight = 1080;
  p.m_byFrameRate = 15;
  return p;
}

TEST_F(HwCodecWrapperTest, InitFailsWithoutAVaDevice) {
  // Where /dev/dri exists, InitEncoder might succeed and the refusal checked here would not occur.
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "a VA device may exist here";
  void* inst = Get<PFN_HWEnc_CreateInstance>(HWENC_CreateInstance)();
  ASSERT_NE(inst, nullptr);
  const TVideoEncParam p = H264Param();
  EXPECT_EQ(Get<PFN_HWEnc_InitEncoder>(HWENC_InitEncoder)(inst, 0, &p), ZQ_ERR_HW_NO_DEVICE);
  // Encoding without an open encoder is refused, not attempted.
  std::vector<u8> pic(1920 * 1080 * 3 / 2), out(512000);
  TRawYuvData nv12{};
  nv12.dwWidth = 1920;
  nv12.dwHeight = 1080;
  nv12.pY = pic.data();
  u32 size = static_cast<u32>(out.size());
  BOOL32 key = TRUE;
  EXPECT_EQ(Get<PFN_HWEnc_EncodeFrame>(HWENC_EncodeFrame)(inst, out.data(), &size, &key, &nv12), ZQ_ERR_HW_NOT_OPEN);
  // Requesting an IDR and closing both report 0 on an encoder that never opened.
  EXPECT_EQ(Get<PFN_HWEnc_RequestIDR>(HWENC_RequestIDR)(inst), 0);
  EXPECT_EQ(Get<PFN_HWEnc_CloseEncoder>(HWENC_CloseEncoder)(inst), 0);
  Get<PFN_HWEnc_DestoryInstance>(HWENC_DestoryInstance)(inst);
}

TEST_F(HwCodecWrapperTest, BadArgumentsAreRefused) {
  void* inst = Get<PFN_HWEnc_CreateInstance>(HWENC_CreateInstance)();
  TVideoEncParam p = H264Param();
  p.m_byEncType = 97;  // MPEG-4 has no hardware path
  EXPECT_EQ(Get<PFN_HWEnc_InitEncoder>(HWENC_InitEncoder)(inst, 0, &p), ZQ_ERR_HW_PARAM);
  EXPECT_EQ(Get<PFN_HWEnc_InitEncoder>(HWENC_InitEncoder)(inst, 0, nullptr), ZQ_ERR_HW_PARAM);
  EXPECT_EQ(Get<PFN_HWEnc_InitEncoder>(HWENC_InitEncoder)(nullptr, 0, &p), ZQ_ERR_HW_PARAM);
  EXPECT_EQ(Get<PFN_HWEnc_RequestIDR>(HWENC_RequestIDR)(nullptr), ZQ_ERR_HW_PARAM);
  Get<PFN_HWEnc_DestoryInstance>(HWENC_DestoryInstance)(inst);
  // Destroying a null instance must return without doing anything.
  Get<PFN_HWEnc_DestoryInstance>(HWENC_DestoryInstance)(nullptr);  // does nothing
}

}  // namespace
