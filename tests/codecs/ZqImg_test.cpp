// zqimg.so through its entry points: refusals of the open records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

namespace {

// One-pixel dark lines on a light ground, every 5th column and every 7th
// row: thin strokes at a spacing no reduction ratio divides.
std::vector<u8> LinesI420(u32 w, u32 h) {
  std::vector<u8> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = (x % 5 == 2 || y % 7 == 3) ? 16 : 235;
  }
  return p;
}

// The plain reference: each output pixel is the mean of the source area it
// covers, partly covered pixels weighted by their share.
double AreaMean(const std::vector<u8>& src, u32 sw, u32 sh, u32 dw, u32 dh, u32 ox, u32 oy) {
  const double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  const double x0 = ox * fx, x1 = (ox + 1) * fx, y0 = oy * fy, y1 = (oy + 1) * fy;
  double sum = 0, area = 0;
  for (u32 y = static_cast<u32>(y0); y < sh && y < y1; ++y) {
    const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
    for (u32 x = static_cast<u32>(x0); x < sw && x < x1; ++x) {
      const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
      sum += wx * wy * src[static_cast<size_t>(y) * sw + x];
      area += wx * wy;
    }
  }
  return sum / area;
}

}  // namespace

// A slide of fine lines reduced into a much smaller window keeps its lines:
// every 8x8 block of the result has the brightness of the source area it
// shows, where sampling a few source pixels per output pixel would drop
// whole lines in some blocks and double them in others.
TEST_F(ZqImgTest, ReductionKeepsThinLines) {
  const struct {
    u32 sw, sh, dw, dh;
  } kCases[] = {{1920, 1080, 640, 360}, {1600, 900, 640, 360}, {1920, 1080, 480, 270}, {1280, 720, 640, 360},
                {1920, 1080, 384, 216}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    const std::vector<u8> src = LinesI420(c.sw, c.sh);
    TImgMergeInput in{};
    in.u32Width = c.sw;
    in.u32Height = c.sh;
    in.u32Format = 420;
    TImgMergeOpen o{};
    o.u32InputNum = 1;
    o.u32LayoutCode = 20100;
    o.u32OutWidth = c.dw;
    o.u32OutHeight = c.dh;
    o.u32Format = 420;
    o.u32Filter = 4;  // the compositor's value
    o.ptInputs = &in;
    const u32 luma = c.sw * c.sh;
    TImgMergePicture pic{src.data(), src.data() + luma, src.data() + luma * 5 / 4, c.sw, c.sw / 2, 0};
    void* h = nullptr;
    ASSERT_EQ(loader_.Entry<PFN_ImageUnitOpen>(LOAD_DLL_ZQIMG, IMG_Open)(&h, &o, 1, IMG_PROC_MERGE), 0);
    std::vector<u8> out(static_cast<size_t>(c.dw) * c.dh * 3 / 2);
    TImgMergeProcess proc{&pic, out.data(), 0, 0, c.dw, c.dw / 2};
    ASSERT_EQ(loader_.Entry<PFN_ImageUnitProcess>(LOAD_DLL_ZQIMG, IMG_Process)(h, &proc, nullptr), 0);
    loader_.Entry<PFN_ImageUnitClose>(LOAD_DLL_ZQIMG, IMG_Close)(h);

    double worst = 0, meanOut = 0, meanRef = 0;
    for (u32 by = 0; by + 8 <= c.dh; by += 8) {
      for (u32 bx = 0; bx + 8 <= c.dw; bx += 8) {
        double got = 0, ref = 0;
        for (u32 y = by; y < by + 8; ++y) {
          for (u32 x = bx; x < bx + 8; ++x) {
            got += out[static_cast<size_t>(y) * c.dw + x];
            ref += AreaMean(src, c.sw, c.sh, c.dw, c.dh, x, y);
          }
        }
        worst = std::max(worst, std::abs(got - ref) / 64);
        meanOut += got;
        meanRef += ref;
      }
    }
    const double blocks = static_cast<double>(c.dw / 8) * (c.dh / 8) * 64;
    EXPECT_NEAR(meanOut / blocks, meanRef / blocks, 2.0);
    EXPECT_LT(worst, 6.0);
  }
}
