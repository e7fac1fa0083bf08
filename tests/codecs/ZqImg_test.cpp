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

namespace {

// Horizontal luma ramp 16..235 with flat chroma.
std::vector<u8> RampI420(u32 w, u32 h) {
  std::vector<u8> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<u8>(16 + 219 * x / (w - 1));
  }
  return p;
}

}  // namespace

// Four windows of 320x180 in 640x360: two inputs are enlarged (swscale),
// one reduced and one copied (libyuv); one is 4:3 and gets bars. Each
// window shows its ramp; everything outside the pictures is black.
TEST_F(ZqImgTest, MergeEnlargesAndReducesIntoTheWindows) {
  const u32 W = 640, H = 360;
  const struct {
    u32 w, h;
  } kSizes[] = {{160, 90}, {640, 360}, {320, 180}, {176, 144}};
  std::vector<TImgMergeInput> inputs(4);
  std::vector<std::vector<u8>> pics;
  std::vector<TImgMergePicture> pictures(4);
  for (u32 i = 0; i < 4; ++i) {
    inputs[i] = TImgMergeInput{};
    inputs[i].u32Width = kSizes[i].w;
    inputs[i].u32Height = kSizes[i].h;
    inputs[i].u32Format = 420;
    pics.push_back(RampI420(kSizes[i].w, kSizes[i].h));
  }
  for (u32 i = 0; i < 4; ++i) {
    const u32 luma = kSizes[i].w * kSizes[i].h;
    pictures[i] = TImgMergePicture{pics[i].data(), pics[i].data() + luma, pics[i].data() + luma * 5 / 4,
                                   kSizes[i].w, kSizes[i].w / 2, 0};
  }
  TImgMergeOpen o{};
  o.u32InputNum = 4;
  o.u32LayoutCode = 20400;
  o.u32OutWidth = W;
  o.u32OutHeight = H;
  o.u32Format = 420;
  o.ptInputs = inputs.data();
  void* h = nullptr;
  ASSERT_EQ(loader_.Entry<PFN_ImageUnitOpen>(LOAD_DLL_ZQIMG, IMG_Open)(&h, &o, 1, IMG_PROC_MERGE), 0);
  std::vector<u8> out(W * H * 3 / 2, 77);  // not black: every byte must be written
  TImgMergeProcess proc{pictures.data(), out.data(), 0, 0, W, W / 2};
  ASSERT_EQ(loader_.Entry<PFN_ImageUnitProcess>(LOAD_DLL_ZQIMG, IMG_Process)(h, &proc, nullptr), 0);
  loader_.Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(h);

  // Window i at (320 * (i % 2), 180 * (i / 2)); the 176x144 input is 220 wide
  // at height 180, centred: x 50..270 of its window.
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const u32 wx = 320 * (i % 2), wy = 180 * (i / 2);
    const u32 x0 = i == 3 ? 50 : 0, x1 = i == 3 ? 270 : 320;
    for (u32 y = wy; y < wy + 180; y += 7) {
      const u8* row = out.data() + static_cast<size_t>(y) * W + wx;
      for (u32 x = 0; x < 320; ++x) {
        if (x < x0 || x >= x1) {
          ASSERT_EQ(row[x], 16) << "bar at x " << x << " y " << y;
        } else {
          const int expect = 16 + 219 * static_cast<int>(x - x0) / static_cast<int>(x1 - x0 - 1);
          ASSERT_NEAR(row[x], expect, 6) << "x " << x << " y " << y;
        }
      }
    }
  }
  for (size_t c = W * H; c < out.size(); ++c) ASSERT_EQ(out[c], 128) << "chroma byte " << c;
}
