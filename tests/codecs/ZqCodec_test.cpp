// zqcodec.so through its entry points: version and error texts, the checks
// of the open records, and an H.264 round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/LoadDll.h"
#include "tools/ToolShell.h"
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
  // Opens an encoder with these extension entries (none: no list); null on failure.
  void* OpenEncoder(TVideoUnitEncParam ep, std::vector<void*> entries) {
    TZqExtHeader hdr{ZQ_EXT_MAGIC, static_cast<u32>(entries.size()), entries.data()};
    ep.u32Reserved = entries.empty() ? nullptr : &hdr;
    void* enc = nullptr;
    EXPECT_EQ(Get<PFN_VideoUnitEncoderOpen>(VU_EncoderOpen)(&enc, &ep, 1), 0);
    return enc;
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

namespace {

// The transfer's H.264 settings (Quality 512, Level_2) at W x H.
TVideoUnitEncParam H264Param(u32 W, u32 H, u32 kbps) {
  TVideoUnitEncParam ep;
  std::memset(&ep, 0, sizeof(ep));
  ep.u32EncType = VCODEC_H264;
  ep.u32Width = W;
  ep.u32Height = H;
  ep.u32MaxFrameRate = ep.u32MinFrameRate = 15;
  ep.u32MaxBitRate = ep.u32MinBitRate = kbps * 1024;
  ep.u32MinQP = 20;
  ep.u32MaxQP = 50;
  ep.u32IDRInterval = 150;
  ep.u32Quality = 512;
  ep.u32InFormat = 420;
  ep.u32InWidth = W;
  ep.u32InHeight = H;
  ep.u32InYStride = W;
  ep.u32InUVStride = W / 2;
  return ep;
}

// A moving diagonal ramp: every picture differs from the one before.
void MovingRamp(std::vector<u8>* pic, u32 w, u32 h, u32 n) {
  pic->assign(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) (*pic)[static_cast<size_t>(y) * w + x] = static_cast<u8>(16 + (x + y + 4 * n) % 200);
  }
}

}  // namespace

// The transfer's H.264 settings (Quality 512, Level_2) round trip through the
// decoder. Pictures decoded without output are still decoded: the pictures
// after them come out right, and the skipped ones leave the buffer alone.
TEST_F(ZqCodecTest, H264RoundTripWithPicturesDecodedWithoutOutput) {
  const u32 W = 128, H = 96;
  TVideoUnitEncParam ep = H264Param(W, H, 2048);
  void* enc = nullptr;
  ASSERT_EQ(Get<PFN_VideoUnitEncoderOpen>(VU_EncoderOpen)(&enc, &ep, 1), 0);
  TVideoUnitDecParam dp = DecParam(VCODEC_H264, W, H);
  void* dec = nullptr;
  ASSERT_EQ(Get<PFN_VideoUnitDecoderOpen>(VU_DecoderOpen)(&dec, &dp, 1), 0);

  std::vector<u8> pic, stream(1 << 20), out(W * H * 3 / 2);
  for (u32 n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    MovingRamp(&pic, W, H, n);
    TVideoUnitEncInput ein;
    std::memset(&ein, 0, sizeof(ein));
    ein.pu8YUV = pic.data();
    TVideoUnitEncOutput eout;
    std::memset(&eout, 0, sizeof(eout));
    eout.pu8BitStream = stream.data();
    eout.u32BitStreamLen = static_cast<u32>(stream.size());
    ASSERT_EQ(Get<PFN_VideoUnitEncoderProcess>(VU_EncoderProcess)(enc, &ein, &eout), 0);
    ASSERT_GT(eout.u32BitStreamLen, 0u);  // no picture delay
    EXPECT_EQ(eout.u32FrameType, n == 0 ? 1u : 0u);

    const bool skip = n % 3 == 1;  // as pictures no window takes
    std::fill(out.begin(), out.end(), static_cast<u8>(7));
    TVideoUnitDecInput din;
    std::memset(&din, 0, sizeof(din));
    din.pu8BitStream = stream.data();
    din.u32BitStreamLen = eout.u32BitStreamLen;
    din.u32NoOutput = skip ? 1 : 0;
    TVideoUnitDecOutput dout;
    std::memset(&dout, 0, sizeof(dout));
    dout.pu8YUV = out.data();
    ASSERT_EQ(Get<PFN_VideoUnitDecoderProcess>(VU_DecoderProcess)(dec, &din, &dout), 0);
    EXPECT_EQ(dout.u32Width, W);
    EXPECT_EQ(dout.u32Height, H);
    if (skip) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == 7; }));
      continue;
    }
    double err = 0;
    for (u32 i = 0; i < W * H; ++i) err += std::abs(static_cast<int>(out[i]) - static_cast<int>(pic[i]));
    EXPECT_LT(err / (W * H), 3.0);
  }
  Get<PFN_VideoUnitDecoderClose>(VU_DecoderClose)(dec);
  Get<PFN_VideoUnitEncoderClose>(VU_EncoderClose)(enc);
}

// With look-ahead (entry 420) the H.264 encoder holds pictures back; flush
// calls hand every one of them out, in order, and then nothing.
TEST_F(ZqCodecTest, H264WithLookAheadHoldsPicturesBackAndFlushHandsThemAllOut) {
  const u32 W = 128, H = 96, kPictures = 20;
  TVideoUnitEncParam ep = H264Param(W, H, 512);
  TZqExtValue look{ZQ_EXT_LOOKAHEAD, 5, 0};
  void* entries[] = {&look};
  TZqExtHeader hdr{ZQ_EXT_MAGIC, 1, entries};
  ep.u32Reserved = &hdr;
  void* enc = nullptr;
  ASSERT_EQ(Get<PFN_VideoUnitEncoderOpen>(VU_EncoderOpen)(&enc, &ep, 1), 0);
  auto process = Get<PFN_VideoUnitEncoderProcess>(VU_EncoderProcess);

  std::vector<u8> pic, stream(1 << 20);
  std::vector<u32> types;
  u32 lastHeld = 0;
  auto call = [&](const u8* yuv, u32 flush) {
    TVideoUnitEncInput ein;
    std::memset(&ein, 0, sizeof(ein));
    ein.pu8YUV = yuv;
    ein.u32Flush = flush;
    TVideoUnitEncOutput eout;
    std::memset(&eout, 0, sizeof(eout));
    eout.pu8BitStream = stream.data();
    eout.u32BitStreamLen = static_cast<u32>(stream.size());
    EXPECT_EQ(process(enc, &ein, &eout), 0);
    lastHeld = eout.u32Held;
    if (eout.u32BitStreamLen != 0) types.push_back(eout.u32FrameType);
    return eout.u32BitStreamLen;
  };
  for (u32 n = 0; n < kPictures; ++n) {
    MovingRamp(&pic, W, H, n);
    call(pic.data(), 0);
  }
  EXPECT_LT(types.size(), kPictures) << "pictures are held back";
  EXPECT_EQ(kPictures - types.size(), lastHeld);
  while (call(nullptr, 1) != 0) {
  }
  EXPECT_EQ(kPictures, types.size());
  EXPECT_EQ(0u, lastHeld);
  EXPECT_EQ(1u, types[0]);
  EXPECT_EQ(0u, call(nullptr, 1)) << "nothing is left to hand out";
  // A call without a picture that is not a flush is refused.
  TVideoUnitEncInput ein;
  std::memset(&ein, 0, sizeof(ein));
  TVideoUnitEncOutput eout;
  std::memset(&eout, 0, sizeof(eout));
  eout.pu8BitStream = stream.data();
  eout.u32BitStreamLen = static_cast<u32>(stream.size());
  EXPECT_EQ(process(enc, &ein, &eout), ZQ_ERR_VU_PARAM);
  Get<PFN_VideoUnitEncoderClose>(VU_EncoderClose)(enc);
}

namespace {

// A W x H picture (256x128 unless said): the left half flat until
// `appear`, then a fixed detailed texture (a slide that comes up and
// stays); the right half a moving ramp (a camera).
void SlideAndCamera(std::vector<u8>* pic, u32 n, u32 appear, u32 W = 256, u32 H = 128) {
  pic->assign(static_cast<size_t>(W) * H * 3 / 2, 128);
  u32 seed = 12345;
  for (u32 y = 0; y < H; ++y) {
    for (u32 x = 0; x < W; ++x) {
      seed = seed * 1103515245u + 12345u;
      u8& p = (*pic)[static_cast<size_t>(y) * W + x];
      if (x < W / 2) {
        p = n < appear ? 128 : static_cast<u8>(((x / 3 + y / 2) % 2 ? 40 : 200) + (seed >> 27));
      } else {
        p = static_cast<u8>(16 + (x + y + 4 * n) % 200);
      }
    }
  }
}

struct EncodeRun {
  std::vector<u8> stream;
  std::vector<size_t> ends;  // end of each picture's bytes in stream
  double leftError = 0;  // mean absolute error of the left half in the last picture
};

}  // namespace

class ZqCodecUnchangedTest : public ZqCodecTest {
 protected:
  // Encodes 30 pictures with look-ahead. version: 1 plain records, 2 with
  // the map of unchanged macroblocks (the left half, from the picture after
  // it appeared on), 0 version 2 records without a map.
  // entry421: 0 absent, else its second word (ZQ_MB_UNCHANGED_*). srcFile:
  // where to keep the source pictures (raw I420), or empty. The given map
  // marks the macroblocks wholly in the left half.
  EncodeRun Encode(u32 entry421, u32 version, u32 skipFrom, const std::string& srcFile = std::string(), u32 W = 256,
                   u32 H = 128) {
    const u32 kPictures = 30, kAppear = 10, cols = (W + 15) / 16, rows = (H + 15) / 16;
    TVideoUnitEncParam ep = H264Param(W, H, 300);
    TZqExtValue look{ZQ_EXT_LOOKAHEAD, 5, 0};
    TZqExtValue mb{ZQ_EXT_MB_UNCHANGED, entry421, 0};
    EncodeRun run;
    void* enc = OpenEncoder(ep, entry421 != 0 ? std::vector<void*>{&look, &mb} : std::vector<void*>{&look});
    if (enc == nullptr) return run;
    auto process = Get<PFN_VideoUnitEncoderProcess>(VU_EncoderProcess);
    std::vector<u8> pic, buf(1 << 20), map(cols * rows);
    auto take = [&](TVideoUnitEncOutput& eout) {
      if (eout.u32BitStreamLen == 0) return;
      run.stream.insert(run.stream.end(), buf.begin(), buf.begin() + eout.u32BitStreamLen);
      run.ends.push_back(run.stream.size());
    };
    FILE* src = srcFile.empty() ? nullptr : std::fopen(srcFile.c_str(), "wb");
    for (u32 n = 0; n < kPictures; ++n) {
      SlideAndCamera(&pic, n, kAppear, W, H);
      if (src != nullptr) std::fwrite(pic.data(), 1, pic.size(), src);
      for (u32 i = 0; i < map.size(); ++i) map[i] = (i % cols) * 16 + 16 <= W / 2 && n != kAppear && n > 0 ? 1 : 0;
      TVideoUnitEncInputV2 in;
      std::memset(&in, 0, sizeof(in));
      in.tIn.pu8YUV = pic.data();
      if (version != 1) {
        in.tIn.au32Reserved[0] = ZQ_ENC_INPUT_V2;
        in.pu8MbUnchanged = version == 2 ? map.data() : nullptr;
        in.u32MbCols = cols;
        in.u32MbRows = rows;
        in.u32SkipFrom = skipFrom;
      }
      TVideoUnitEncOutput eout;
      std::memset(&eout, 0, sizeof(eout));
      eout.pu8BitStream = buf.data();
      eout.u32BitStreamLen = static_cast<u32>(buf.size());
      EXPECT_EQ(process(enc, &in.tIn, &eout), 0);
      take(eout);
    }
    if (src != nullptr) std::fclose(src);
    for (;;) {
      TVideoUnitEncInput flush;
      std::memset(&flush, 0, sizeof(flush));
      flush.u32Flush = 1;
      TVideoUnitEncOutput eout;
      std::memset(&eout, 0, sizeof(eout));
      eout.pu8BitStream = buf.data();
      eout.u32BitStreamLen = static_cast<u32>(buf.size());
      EXPECT_EQ(process(enc, &flush, &eout), 0);
      if (eout.u32BitStreamLen == 0) break;
      take(eout);
    }
    Get<PFN_VideoUnitEncoderClose>(VU_EncoderClose)(enc);

    // The last picture, decoded.
    TVideoUnitDecParam dp = DecParam(VCODEC_H264, W, H);
    void* dec = nullptr;
    EXPECT_EQ(Get<PFN_VideoUnitDecoderOpen>(VU_DecoderOpen)(&dec, &dp, 1), 0);
    std::vector<u8> out(W * H * 3 / 2);
    size_t begin = 0;
    for (size_t end : run.ends) {
      TVideoUnitDecInput din;
      std::memset(&din, 0, sizeof(din));
      din.pu8BitStream = run.stream.data() + begin;
      din.u32BitStreamLen = static_cast<u32>(end - begin);
      TVideoUnitDecOutput dout;
      std::memset(&dout, 0, sizeof(dout));
      dout.pu8YUV = out.data();
      EXPECT_EQ(Get<PFN_VideoUnitDecoderProcess>(VU_DecoderProcess)(dec, &din, &dout), 0);
      begin = end;
    }
    Get<PFN_VideoUnitDecoderClose>(VU_DecoderClose)(dec);
    SlideAndCamera(&pic, kPictures - 1, kAppear, W, H);
    double err = 0;
    for (u32 y = 0; y < H; ++y) {
      for (u32 x = 0; x < W / 2; ++x) err += std::abs(out[y * W + x] - pic[y * W + x]);
    }
    run.leftError = err / (W / 2 * H);
    return run;
  }
};

// Version 1 records, version 2 records without a map and an encoder opened
// without entry 421 all give the same bytes: callers that pass nothing new
// see no change.
TEST_F(ZqCodecUnchangedTest, WithoutAMapTheBytesAreThoseOfVersionOne) {
  const EncodeRun plain = Encode(false, 1, 0);
  ASSERT_FALSE(plain.stream.empty());
  EXPECT_EQ(Encode(true, 1, 0).stream, plain.stream);
  EXPECT_EQ(Encode(true, 0, 0).stream, plain.stream);
  EXPECT_EQ(Encode(false, 2, 0).stream, plain.stream) << "without entry 421 the map is not read";
}

// Marked at once, the macroblocks of the texture are skipped from the
// picture after the one it appeared in on; with the default rule that
// picture is still coded as without a map (the rate control may refine
// what it coded first), and skipping starts one picture later. The same
// bytes on every run.
TEST_F(ZqCodecUnchangedTest, UnchangedAreasAreSkippedOnlyAfterOneMoreCodedPicture) {
  const EncodeRun plain = Encode(false, 1, 0);
  const EncodeRun atOnce = Encode(true, 2, 1);
  const EncodeRun refined = Encode(true, 2, 0);
  ASSERT_EQ(plain.ends.size(), 30u);
  ASSERT_EQ(atOnce.ends.size(), 30u);
  ASSERT_EQ(refined.ends.size(), 30u);
  EXPECT_EQ(Encode(true, 2, 0).stream, refined.stream);
  EXPECT_EQ(Encode(true, 2, 1).stream, atOnce.stream);
  EXPECT_NE(atOnce.stream, plain.stream) << "the map reaches the encoder";
  const size_t firstUnchanged = 11;  // the picture after the texture appeared
  const std::vector<u8> plainHead(plain.stream.begin(), plain.stream.begin() + plain.ends[firstUnchanged]);
  const std::vector<u8> refinedHead(refined.stream.begin(), refined.stream.begin() + refined.ends[firstUnchanged]);
  EXPECT_EQ(refinedHead, plainHead);
  EXPECT_LT(atOnce.ends[firstUnchanged] - atOnce.ends[firstUnchanged - 1],
            plain.ends[firstUnchanged] - plain.ends[firstUnchanged - 1]);
  EXPECT_LE(refined.leftError, plain.leftError + 0.05);
}

TEST_F(ZqCodecUnchangedTest, AMapOfAnotherSizeIsRefused) {
  const u32 W = 256, H = 128;
  TVideoUnitEncParam ep = H264Param(W, H, 150);
  TZqExtValue mb{ZQ_EXT_MB_UNCHANGED, 1, 0};
  void* enc = OpenEncoder(ep, {&mb});
  ASSERT_NE(enc, nullptr);
  std::vector<u8> pic(W * H * 3 / 2, 128), map(16 * 8, 1), buf(1 << 20);
  TVideoUnitEncInputV2 in;
  std::memset(&in, 0, sizeof(in));
  in.tIn.pu8YUV = pic.data();
  in.tIn.au32Reserved[0] = ZQ_ENC_INPUT_V2;
  in.pu8MbUnchanged = map.data();
  in.u32MbCols = 8;
  in.u32MbRows = 16;
  TVideoUnitEncOutput eout;
  std::memset(&eout, 0, sizeof(eout));
  eout.pu8BitStream = buf.data();
  eout.u32BitStreamLen = static_cast<u32>(buf.size());
  EXPECT_EQ(Get<PFN_VideoUnitEncoderProcess>(VU_EncoderProcess)(enc, &in.tIn, &eout), ZQ_ERR_VU_PARAM);
  in.u32MbCols = 16;
  in.u32MbRows = 8;
  EXPECT_EQ(Get<PFN_VideoUnitEncoderProcess>(VU_EncoderProcess)(enc, &in.tIn, &eout), 0);
  Get<PFN_VideoUnitEncoderClose>(VU_EncoderClose)(enc);
}

// The encoder finds the unchanged macroblocks itself (entry 421 set to
// ZQ_MB_UNCHANGED_FOUND): on the slide-and-camera pictures, whose exact map
// the caller-given runs pass, it must code byte for byte as with that map,
// whatever record version and refinement rule the caller uses, and the
// same on every run.
TEST_F(ZqCodecUnchangedTest, FoundMapCodesAsTheExactGivenMap) {
  struct Case {
    const char* name;
    u32 version;   // of the records the caller passes (0: version 2 without a map)
    u32 skipFrom;  // the version 2 record's rule; version 1 always has the default
    u32 w, h;
  };
  const Case kCases[] = {
      {"version 1 records, default rule", 1, 0, 256, 128},
      {"version 2 records without a map, default rule", 0, 0, 256, 128},
      {"version 2 records without a map, skipped at once", 0, 1, 256, 128},
      {"version 2 records without a map, from the fourth", 0, 4, 256, 128},
      // Partial macroblocks in the last column and row, and one that
      // straddles the edge between the halves.
      {"264x136, skipped at once", 0, 1, 264, 136},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const EncodeRun found = Encode(ZQ_MB_UNCHANGED_FOUND, c.version, c.skipFrom, std::string(), c.w, c.h);
    ASSERT_EQ(found.ends.size(), 30u);
    EXPECT_EQ(found.stream, Encode(ZQ_MB_UNCHANGED_GIVEN, 2, c.skipFrom, std::string(), c.w, c.h).stream);
    EXPECT_EQ(found.stream, Encode(ZQ_MB_UNCHANGED_FOUND, c.version, c.skipFrom, std::string(), c.w, c.h).stream)
        << "deterministic";
  }
  // With the default rule the picture after the change is coded as without
  // a map; skipped at once, it is not.
  const EncodeRun plain = Encode(0, 1, 0);
  const EncodeRun found = Encode(ZQ_MB_UNCHANGED_FOUND, 1, 0);
  ASSERT_EQ(plain.ends.size(), 30u);
  ASSERT_EQ(found.ends.size(), 30u);
  const size_t firstUnchanged = 11;
  EXPECT_EQ(std::vector<u8>(found.stream.begin(), found.stream.begin() + found.ends[firstUnchanged]),
            std::vector<u8>(plain.stream.begin(), plain.stream.begin() + plain.ends[firstUnchanged]));
  EXPECT_NE(Encode(ZQ_MB_UNCHANGED_FOUND, 0, 1).stream, plain.stream) << "the found map reaches the encoder";
}

// The static half keeps its quality when the encoder skips it, read back by
// ffmpeg: SSIM of the left half over all pictures against the source.
TEST_F(ZqCodecUnchangedTest, StaticAreaKeepsItsSsim) {
  const std::string dir = testing::TempDir() + "/zqcodec_static_" + std::to_string(getpid());
  ASSERT_EQ(Sh("mkdir -p '" + dir + "'").code, 0);
  auto leftSsim = [&](u32 entry421, const std::string& name) {
    const std::string src = dir + "/src.yuv", out = dir + "/" + name + ".h264";
    const EncodeRun run = Encode(entry421, 1, 0, src);
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) return -1.0;
    std::fwrite(run.stream.data(), 1, run.stream.size(), f);
    std::fclose(f);
    const ShellRun r = Sh("ffmpeg -nostdin -v info -f h264 -i '" + out +
                          "' -f rawvideo -pix_fmt yuv420p -s 256x128 -i '" + src +
                          "' -lavfi '[0:v]crop=128:128:0:0[a];[1:v]crop=128:128:0:0[b];[a][b]ssim' -f null -");
    const size_t at = r.out.find(" All:");
    return r.code == 0 && at != std::string::npos ? std::atof(r.out.c_str() + at + 5) : -1.0;
  };
  const double plain = leftSsim(0, "plain");
  const double found = leftSsim(ZQ_MB_UNCHANGED_FOUND, "found");
  ASSERT_GT(plain, 0.5);
  // Skipping stops refining a block coded well: at most a trace lower.
  EXPECT_GE(found, plain - 0.002);
  Sh("rm -rf '" + dir + "'");
}

TEST_F(ZqCodecUnchangedTest, AnUnknownMapSourceIsRefused) {
  TVideoUnitEncParam ep = H264Param(256, 128, 150);
  TZqExtValue mb{ZQ_EXT_MB_UNCHANGED, ZQ_MB_UNCHANGED_FOUND + 1, 0};
  void* entries[] = {&mb};
  TZqExtHeader hdr{ZQ_EXT_MAGIC, 1, entries};
  ep.u32Reserved = &hdr;
  void* enc = nullptr;
  EXPECT_EQ(Get<PFN_VideoUnitEncoderOpen>(VU_EncoderOpen)(&enc, &ep, 1), static_cast<l32>(ZQ_ERR_VU_PARAM));
  if (enc != nullptr) Get<PFN_VideoUnitEncoderClose>(VU_EncoderClose)(enc);
}
