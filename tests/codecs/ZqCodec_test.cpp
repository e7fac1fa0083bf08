// zqcodec.so through its entry points: version and error texts, and the
// checks of the open records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/LoadDll.h"
#include "zq_video_api.h"

namespace {

class ZqCodecTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(loader_.LoadDll(LOAD_DLL_ZQCODEC), TRUE); }
  template <typename Fn>
  Fn Get(u32 entry) {
    return loader_.Entry<Fn>(LOAD_DLL_ZQCODEC, entry);
  }
  TVideoUnitDecParam DecParam(u32 type, u32 w, u32 h) {
    TVideoUnitDecParam p;
    std::memset(&p, 0, sizeof(p));
    p.u32DecType = type;
    p.u32Width = w;
    p.u32Height = h;
    p.u32YUVType = 420;
    p.u32W = w & ~1u;
    p.u32H = h & ~1u;
    p.u32YStride = p.u32W;
    p.u32UVStride = p.u32W / 2;
    return p;
  }
  l32 OpenDecoder(TVideoUnitDecParam* p) {
    void* h = nullptr;
    l32 ret = Get<PFN_VideoUnitDecoderOpen>(VU_DecoderOpen)(&h, p, 1);
    if (h != nullptr) Get<PFN_VideoUnitDecoderClose>(VU_DecoderClose)(h);
    return ret;
  }
  CLoadDll loader_;
};

TEST_F(ZqCodecTest, VersionNamesTheWrappedLibraries) {
  char text[256] = {0};
  l32 len = 0;
  ASSERT_EQ(Get<PFN_VideoUnitDecoderGetVersion>(VU_DecoderGetVersion)(text, 255, &len, VCODEC_H264), 0);
  EXPECT_NE(std::string(text).find("libavcodec"), std::string::npos);
  EXPECT_EQ(len, static_cast<l32>(std::strlen(text)));
  ASSERT_EQ(Get<PFN_VideoUnitEncoderGetVersion>(VU_EncoderGetVersion)(text, 255, &len, VCODEC_H264), 0);
  EXPECT_NE(std::string(text).find("x264"), std::string::npos);
  // A short buffer is cut and terminated.
  char small[8];
  ASSERT_EQ(Get<PFN_VideoUnitDecoderGetVersion>(VU_DecoderGetVersion)(small, sizeof(small), &len, 3), 0);
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(ZqCodecTest, ErrorCodesHaveReadableTexts) {
  char text[256];
  auto analyze = Get<PFN_VideoUnitDecoderAnalyzeErrorCode>(VU_DecoderAnalyzeErrorCode);
  ASSERT_EQ(analyze(nullptr, ZQ_ERR_DEC_SIZE, sizeof(text), text), 0);
  EXPECT_NE(std::string(text).find("size not acceptable"), std::string::npos);
  ASSERT_EQ(analyze(nullptr, 0x12345678, sizeof(text), text), 0);
  EXPECT_NE(std::string(text).find("unknown"), std::string::npos);
}

TEST_F(ZqCodecTest, DecoderOpenChecksItsRecord) {
  const struct {
    const char* name;
    u32 type, w, h;
    l32 expect;
  } kCases[] = {
      {"h264 1280x720", VCODEC_H264, 1280, 720, 0},
      {"odd width", VCODEC_H264, 1001, 720, static_cast<l32>(ZQ_ERR_DEC_SIZE)},
      {"too large", VCODEC_H264, 8192, 720, static_cast<l32>(ZQ_ERR_DEC_SIZE)},
      {"too small", VCODEC_H261, 8, 8, static_cast<l32>(ZQ_ERR_DEC_SIZE)},
      {"type 17", VCODEC_OTHER, 352, 288, ZQ_ERR_VU_CODEC_TYPE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TVideoUnitDecParam p = DecParam(c.type, c.w, c.h);
    EXPECT_EQ(OpenDecoder(&p), c.expect);
  }
  TVideoUnitDecParam p = DecParam(VCODEC_H264, 320, 240);
  p.u32YStride = 100;  // below the output width
  EXPECT_EQ(OpenDecoder(&p), ZQ_ERR_VU_PARAM);

  // Extension lists: the thread count is taken, a wrong magic refused.
  TZqExt303 threads{};
  threads.u32Id = ZQ_EXT_NUM_THREADS;
  threads.u32Threads = 2;
  void* entries[1] = {&threads};
  TZqExtHeader header{ZQ_EXT_MAGIC, 1, entries};
  p = DecParam(VCODEC_H264, 320, 240);
  p.u32Reserved = &header;
  EXPECT_EQ(OpenDecoder(&p), 0);
  header.u32Magic = 0x12345678;
  EXPECT_EQ(OpenDecoder(&p), ZQ_ERR_VU_EXT);
}

TEST_F(ZqCodecTest, CallsWithoutAHandleAreRefused) {
  TVideoUnitDecInput in{};
  EXPECT_EQ(Get<PFN_VideoUnitDecoderProcess>(VU_DecoderProcess)(nullptr, &in, nullptr), ZQ_ERR_VU_PARAM);
  TVideoUnitEncInput ein{};
  TVideoUnitEncOutput eout{};
  EXPECT_EQ(Get<PFN_VideoUnitEncoderProcess>(VU_EncoderProcess)(nullptr, &ein, &eout), ZQ_ERR_VU_PARAM);
  EXPECT_EQ(Get<PFN_VideoUnitEncoderOpen>(VU_EncoderOpen)(nullptr, nullptr, 1), ZQ_ERR_VU_PARAM);
  EXPECT_EQ(Get<PFN_VideoUnitDecoderClose>(VU_DecoderClose)(nullptr), 0);
  EXPECT_EQ(Get<PFN_VideoUnitEncoderClose>(VU_EncoderClose)(nullptr), 0);
}

}  // namespace
