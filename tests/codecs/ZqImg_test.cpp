// zqimg.so through its entry points: refusals of the open records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/LoadDll.h"
#include "zq_video_api.h"

namespace {

class ZqImgTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(loader_.LoadDll(LOAD_DLL_ZQIMG), TRUE); }
  l32 Open(void* record, u32 type) {
    void* h = nullptr;
    l32 ret = loader_.Entry<PFN_ImageUnitOpen>(LOAD_DLL_ZQIMG, IMG_Open)(&h, record, 1, type);
    if (h != nullptr) loader_.Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(h);
    return ret;
  }
  CLoadDll loader_;
};

TEST_F(ZqImgTest, MergeOpenRefusals) {
  std::vector<TImgMergeInput> inputs(17);
  for (auto& in : inputs) {
    in.u32Width = 320;
    in.u32Height = 240;
    in.u32Format = 420;
  }
  auto merge = [&](u32 n, u32 code, u32 w, u32 h) {
    TImgMergeOpen o{};
    o.u32InputNum = n;
    o.u32LayoutCode = code;
    o.u32OutWidth = w;
    o.u32OutHeight = h;
    o.u32Format = 420;
    o.ptInputs = inputs.data();
    return o;
  };
  const struct {
    const char* name;
    TImgMergeOpen open;
    u32 type;
    l32 expect;
  } kCases[] = {
      {"four into 20400", merge(4, 20400, 1920, 1080), IMG_PROC_MERGE, 0},
      {"five into 20400", merge(5, 20400, 1920, 1080), IMG_PROC_MERGE, ZQ_ERR_IMG_LAYOUT},
      {"unknown code", merge(1, 12345, 1920, 1080), IMG_PROC_MERGE, ZQ_ERR_IMG_LAYOUT},
      {"seventeen inputs", merge(17, 20000, 1920, 1080), IMG_PROC_MERGE, ZQ_ERR_IMG_PARAM},
      {"odd output", merge(1, 20100, 1919, 1080), IMG_PROC_MERGE, ZQ_ERR_IMG_SIZE},
      {"process type 22", merge(1, 20100, 1920, 1080), 22, ZQ_ERR_IMG_TYPE},
  };
  for (auto c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(&c.open, c.type), c.expect);
  }
}

TEST_F(ZqImgTest, ConvertOpenRefusals) {
  auto conv = [](u32 sf, u32 df, u32 sscan, u32 dscan, u32 h) {
    TImgConvertOpen o{};
    o.u32SrcWidth = o.u32DstWidth = 720;
    o.u32SrcHeight = o.u32DstHeight = h;
    o.u32SrcFormat = sf;
    o.u32DstFormat = df;
    o.u32SrcScan = sscan;
    o.u32DstScan = dscan;
    return o;
  };
  const struct {
    const char* name;
    TImgConvertOpen open;
    l32 expect;
  } kCases[] = {
      {"I420 frame", conv(420, 420, 1, 1, 576), 0},
      {"NV12 to fields", conv(4201, 4201, 1, 2, 576), 0},
      {"I422", conv(422, 422, 1, 1, 576), 0},
      {"I420 to NV12", conv(420, 4201, 1, 1, 576), ZQ_ERR_IMG_FORMAT},
      {"scan 3", conv(420, 420, 3, 1, 576), ZQ_ERR_IMG_FORMAT},
      {"fields of odd chroma rows", conv(420, 420, 1, 2, 578), ZQ_ERR_IMG_SIZE},
  };
  for (auto c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(&c.open, IMG_PROC_CONVERT), c.expect);
  }
}

TEST_F(ZqImgTest, VersionAndErrorTexts) {
  char text[256];
  l32 len = 0;
  ASSERT_EQ(loader_.Entry<PFN_ImageUnitGetVersion>(LOAD_DLL_ZQIMG, IMG_GetVersion)(text, sizeof(text), &len), 0);
  EXPECT_NE(std::string(text).find("libyuv"), std::string::npos);
  ASSERT_EQ(loader_.Entry<PFN_ImageUnitAnalyzeErrorCode>(LOAD_DLL_ZQIMG, IMG_AnalyzeErrorCode)(
                nullptr, static_cast<u32>(ZQ_ERR_IMG_LAYOUT), sizeof(text), text),
            0);
  EXPECT_NE(std::string(text).find("layout"), std::string::npos);
}

}  // namespace
