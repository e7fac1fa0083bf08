// CquroVidDecoder over the real zqcodec.so (streams of independent encoders
// compared with ffmpeg's own decoding) and over a fake library (records,
// retries, re-opens).
#include "video/QuroVidDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/TelnetCapture.h"
#include "video/VideoTestUtil.h"

namespace {

using vtest::Shell;

struct StreamCase {
  const char* name;
  const char* ffmpegArgs;  // encoder and format options
  const char* ext;
  AVCodecID splitId;
  u32 codecType;
  u32 packetMode;
  u32 width, height;
  size_t maxMissing;  // pictures still inside the decoder at the end (B-frames)
};

// Each row gives the ffmpeg encoder options, the file extension, the parser that cuts the stream
// into pictures, the decoder's codec type and packet mode, the size, and how many pictures may
// still be inside the decoder at the end. h263p differs from h263 only by packet mode 1.
const StreamCase kStreams[] = {
    {"h261", "-c:v h261 -f h261", "h261", AV_CODEC_ID_H261, VCODEC_H261, 0, 176, 144, 0},
    {"h263", "-c:v h263 -f h263", "h263", AV_CODEC_ID_H263, VCODEC_H263, 0, 352, 288, 0},
    {"h263p", "-c:v h263p -f h263", "h263", AV_CODEC_ID_H263, VCODEC_H263, 1, 320, 240, 0},
    // MPEG-2 without the low-delay flag holds each reference picture until the next.
    {"mpeg2", "-c:v mpeg2video -f mpeg2video", "m2v", AV_CODEC_ID_MPEG2VIDEO, VCODEC_MPEG2, 0, 320, 240, 1},
    {"mpeg4", "-c:v mpeg4 -f m4v", "m4v", AV_CODEC_ID_MPEG4, VCODEC_MPEG4, 0, 320, 240, 0},
    {"h264", "-c:v libx264 -preset veryfast -f h264", "h264", AV_CODEC_ID_H264, VCODEC_H264, 0, 320, 240, 4},
    {"h265", "-c:v libx265 -preset ultrafast -x265-params log-level=error -f hevc", "hevc", AV_CODEC_ID_HEVC,
     VCODEC_H265, 0, 320, 240, 4},
};

class QuroVidDecoderRealTest : public testing::TestWithParam<StreamCase> {
 protected:
  // The plugins are loaded once for the whole suite, not for each codec.
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
};

TEST_P(QuroVidDecoderRealTest, DecodesLikeFfmpeg) {
  const StreamCase& c = GetParam();
  ASSERT_TRUE(g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC));
  const std::string dir = vtest::TestTempDir();
  const std::string es = dir + "/in." + c.ext;
  const std::string ref = dir + "/ref.yuv";
  // 12 frames of the lavfi test pattern are encoded. ffmpeg then decodes them on a single thread
  // to raw yuv420p, the reference to compare with.
  const int frames = 12;
  char cmd[1024];
  std::snprintf(cmd, sizeof(cmd),
                "ffmpeg -v error -y -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %d -pix_fmt yuv420p %s %s",
                c.width, c.height, frames, c.ffmpegArgs, es.c_str());
  ASSERT_EQ(Shell(cmd), 0) << cmd;
  std::snprintf(cmd, sizeof(cmd), "ffmpeg -v error -y -threads 1 -i %s -f rawvideo -pix_fmt yuv420p %s", es.c_str(),
                ref.c_str());
  ASSERT_EQ(Shell(cmd), 0) << cmd;

  // For 320x240 a picture is 115200 bytes, so the reference must be exactly 12 of them.
  const size_t picBytes = c.width * c.height * 3 / 2;
  const std::vector<uint8_t> refYuv = vtest::ReadFile(ref);
  ASSERT_EQ(refYuv.size(), picBytes * frames);
  const auto pictures = vtest::SplitPictures(vtest::ReadFile(es), c.splitId);
  ASSERT_GE(pictures.size(), static_cast<size_t>(frames));

  CquroVidDecoder dec;
  // The fields are codec type, packet mode, stream width and height, output width and height, and
  // YUV type. An output size of 0 leaves the output at the stream size, as the fake tests show by
  // u32W equal to the width.
  TQuroDecCtrlParam param = {c.codecType, c.packetMode, c.width, c.height, 0, 0, 420};
  ASSERT_EQ(dec.Create(&param), QURO_OK);
  std::vector<uint8_t> out(picBytes);
  size_t got = 0;
  for (const auto& pic : pictures) {
    TQuroDecStream s{};
    s.pByteInStream = const_cast<u8*>(pic.data());
    s.dwStreamLen = static_cast<u32>(pic.size());
    s.dwWidth = c.width;
    s.dwHeight = c.height;
    s.pbyOutYuv = out.data();
    u32 ret = dec.Decode(&s);
    // QURO_NO_PICTURE means the data was taken but no picture came out yet. Such calls are skipped
    // without counting.
    ASSERT_TRUE(ret == QURO_OK || ret == QURO_NO_PICTURE) << ret;
    if (ret != QURO_OK) continue;
    ASSERT_LT(got, static_cast<size_t>(frames));
    EXPECT_EQ(s.dwOutWidth, c.width);
    EXPECT_EQ(s.dwOutHeight, c.height);
    // Pictures must come out in display order: picture number got is compared with reference frame
    // got, and 50 dB allows almost no difference.
    const double psnr = vtest::Psnr(out.data(), refYuv.data() + got * picBytes, picBytes);
    EXPECT_GT(psnr, 50.0) << "picture " << got;
    ++got;
  }
  // For h264, with maxMissing 4, 8 decoded pictures out of 12 are enough.
  EXPECT_GE(got + c.maxMissing, static_cast<size_t>(frames));
  EXPECT_EQ(dec.Destroy(), QURO_OK);
}

INSTANTIATE_TEST_SUITE_P(Codecs, QuroVidDecoderRealTest, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(QuroVidDecoderRealSizeTest, ScalesToTheOutputSizeAndReopensOnSizeChange) {
  vtest::LoadVideoPlugins();
  const std::string dir = vtest::TestTempDir();
  const std::string es = dir + "/in.h264";
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -pix_fmt yuv420p "
                "-c:v libx264 -bf 0 -f h264 " + es),
            0);
  const auto pictures = vtest::SplitPictures(vtest::ReadFile(es), AV_CODEC_ID_H264);
  ASSERT_EQ(pictures.size(), 3u);

  // Output size 160x120: the picture is scaled to it.
  CquroVidDecoder dec;
  TQuroDecCtrlParam param = {VCODEC_H264, 0, 320, 240, 160, 120, 420};
  ASSERT_EQ(dec.Create(&param), QURO_OK);
  // The buffer holds a full 320x240 picture filled with 0xEE. The byte at 28800 (160*120*3/2) sits
  // just past a 160x120 output, so it must keep its fill.
  std::vector<uint8_t> out(320 * 240 * 3 / 2, 0xEE);
  TQuroDecStream s{};
  s.pByteInStream = const_cast<u8*>(pictures[0].data());
  s.dwStreamLen = static_cast<u32>(pictures[0].size());
  s.dwWidth = 320;
  s.dwHeight = 240;
  s.pbyOutYuv = out.data();
  ASSERT_EQ(dec.Decode(&s), QURO_OK);
  EXPECT_EQ(s.dwOutWidth, 160u);
  EXPECT_EQ(s.dwOutHeight, 120u);
  EXPECT_EQ(out[160 * 120 * 3 / 2], 0xEE);  // nothing written past the picture

  // A stream record of another size re-opens at that size (output too).
  TelnetCapture log;
  // The same data is passed again, but the stream record now claims 640x480. That alone makes the
  // decoder close and re-open at the new size. The output size follows it, and DecParam shows the
  // codec type kept.
  s.dwWidth = 640;
  s.dwHeight = 480;
  std::vector<uint8_t> big(640 * 480 * 3 / 2);
  s.pbyOutYuv = big.data();
  ASSERT_EQ(dec.Decode(&s), QURO_OK);
  EXPECT_NE(log.Text().find("[VU] Video stream size change: 320x240--->640x480, so recreate decoder."),
            std::string::npos);
  EXPECT_EQ(s.dwOutWidth, 640u);
  EXPECT_EQ(dec.DecParam().u32DecType, static_cast<u32>(VCODEC_H264));
  EXPECT_EQ(dec.DecParam().u32W, 640u);
}

TEST(QuroVidDecoderRealErrorTest, GarbageIsAProcessFailureAndTheInstanceStaysOpen) {
  vtest::LoadVideoPlugins();
  CquroVidDecoder dec;
  TQuroDecCtrlParam param = {VCODEC_MPEG4, 0, 176, 144, 0, 0, 420};
  ASSERT_EQ(dec.Create(&param), QURO_OK);
  std::vector<uint8_t> junk(64, 0);
  std::vector<uint8_t> out(176 * 144 * 3 / 2);
  TQuroDecStream s{};
  s.pByteInStream = junk.data();
  s.dwStreamLen = static_cast<u32>(junk.size());
  s.dwWidth = 176;
  s.dwHeight = 144;
  s.pbyOutYuv = out.data();
  const u32 ret = dec.Decode(&s);
  // 64 zero bytes may give either result. What matters is that the instance is not closed after a
  // failed Decode.
  EXPECT_TRUE(ret == QURO_ERR_PROCESS || ret == QURO_NO_PICTURE) << ret;
  EXPECT_TRUE(dec.IsOpen());
}

TEST(QuroVidDecoderRealErrorTest, UnsupportedCodecTypeFailsToOpen) {
  vtest::LoadVideoPlugins();
  TelnetCapture log;
  CquroVidDecoder dec;
  TQuroDecCtrlParam param = {VCODEC_OTHER, 0, 176, 144, 0, 0, 420};
  EXPECT_EQ(dec.Create(&param), QURO_ERR_OPEN);
  EXPECT_FALSE(dec.IsOpen());
  EXPECT_NE(log.Text().find("[VU] VideoUnitDecoderOpen() failed."), std::string::npos);
  EXPECT_NE(log.Text().find("codec type not supported"), std::string::npos);
}

// ---- fake library ----

struct FakeState {
  // opens holds, in order, a copy of every record FakeOpen received. closes counts FakeClose
  // calls. processResult is what FakeProcess returns.
  std::vector<TVideoUnitDecParam> opens;
  u32 sizeRefusals = 0;  // opens refused with the size code before success
  l32 processResult = 0;
  int closes = 0;
};
// These are globals because the fake entry points are plain functions with no context. The address
// of g_handle serves as the decoder handle.
FakeState g_fake;
int g_handle;

l32 FakeGetVersion(char* buf, l32 len, l32* outLen, u32) {
  *outLen = 4;
  std::strncpy(buf, "fake", static_cast<size_t>(len));
  return 0;
}
l32 FakeOpen(void** h, TVideoUnitDecParam* p, u32) {
  g_fake.opens.push_back(*p);
  // The first sizeRefusals opens fail with the size code and leave the handle unset. With 2, opens
  // 1 and 2 are refused and open 3 succeeds.
  if (g_fake.opens.size() <= g_fake.sizeRefusals) return static_cast<l32>(ZQ_ERR_DEC_SIZE);
  *h = &g_handle;
  return 0;
}
l32 FakeProcess(void*, TVideoUnitDecInput*, TVideoUnitDecOutput* out) {
  // Only on success does it write 11, 22 and 33, so a test can see them copied into the stream
  // record. Any other result leaves the output alone.
  if (g_fake.processResult == 0) {
    out->u32Width = 11;
    out->u32Height = 22;
    out->u32Extra = 33;
  }
  return g_fake.processResult;
}
l32 FakeClose(void*) {
  ++g_fake.closes;
  return 0;
}
l32 FakeAnalyze(void*, u32, l32 len, char* text) {
  // This text shows up in the log after the prefix "[VU] ####s8ErrorReport:".
  std::strncpy(text, "fake error", static_cast<size_t>(len));
  return 0;
}
l32 FakeOther() { return 0; }

class QuroVidDecoderFakeTest : public testing::Test {
 protected:
  // Every entry point first gets FakeOther, so none is left empty. Then the five used here are
  // overridden. loader_ is declared before scoped_, which takes its address, and dec_ is destroyed
  // first.
  QuroVidDecoderFakeTest() : scoped_(&loader_) {
    g_fake = FakeState();
    for (u32 i = 0; i < VU_COUNT; ++i) loader_.SetEntryPoint(LOAD_DLL_ZQCODEC, i, reinterpret_cast<void*>(&FakeOther));
    loader_.SetEntryPoint(LOAD_DLL_ZQCODEC, VU_DecoderGetVersion, reinterpret_cast<void*>(&FakeGetVersion));
    loader_.SetEntryPoint(LOAD_DLL_ZQCODEC, VU_DecoderOpen, reinterpret_cast<void*>(&FakeOpen));
    loader_.SetEntryPoint(LOAD_DLL_ZQCODEC, VU_DecoderProcess, reinterpret_cast<void*>(&FakeProcess));
    loader_.SetEntryPoint(LOAD_DLL_ZQCODEC, VU_DecoderClose, reinterpret_cast<void*>(&FakeClose));
    loader_.SetEntryPoint(LOAD_DLL_ZQCODEC, VU_DecoderAnalyzeErrorCode, reinterpret_cast<void*>(&FakeAnalyze));
  }

  CLoadDll loader_;
  vtest::ScopedLoader scoped_;
  CquroVidDecoder dec_;
};

TEST_F(QuroVidDecoderFakeTest, RecordCarriesTheCreationValues) {
  TQuroDecCtrlParam p = {VCODEC_H264, 0, 1280, 720, 640, 360, 420};
  ASSERT_EQ(dec_.Create(&p), QURO_OK);
  ASSERT_EQ(g_fake.opens.size(), 1u);
  const TVideoUnitDecParam& r = g_fake.opens[0];
  EXPECT_EQ(r.u32DecType, 3u);
  EXPECT_EQ(r.u32Width, 1280u);
  EXPECT_EQ(r.u32Height, 720u);
  EXPECT_EQ(r.u32YUVType, 420u);
  // The strides follow the output size, not the stream size: a Y stride of 640 and a UV stride of
  // half that.
  EXPECT_EQ(r.u32IsInterlace, 1u);
  EXPECT_EQ(r.u32W, 640u);
  EXPECT_EQ(r.u32H, 360u);
  EXPECT_EQ(r.u32YStride, 640u);
  EXPECT_EQ(r.u32UVStride, 320u);
  EXPECT_EQ(r.u32Reserved, nullptr);
}

TEST_F(QuroVidDecoderFakeTest, Mpeg4At720x576GetsExtension103Only) {
  const struct {
    u32 type, w, h;
    bool ext;
  } kCases[] = {{VCODEC_MPEG4, 720, 576, true}, {VCODEC_MPEG4, 704, 576, false}, {VCODEC_H264, 720, 576, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.w << "x" << c.h);
    g_fake.opens.clear();
    TQuroDecCtrlParam p = {c.type, 0, c.w, c.h, 0, 0, 420};
    ASSERT_EQ(dec_.Create(&p), QURO_OK);
    // u32Reserved carries an extension header only for MPEG-4 at exactly 720x576, with a single
    // entry whose first word is 103.
    const TZqExtHeader* h = static_cast<const TZqExtHeader*>(g_fake.opens[0].u32Reserved);
    if (c.ext) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->u32Magic, ZQ_EXT_MAGIC);
      ASSERT_EQ(h->u32Count, 1u);
      const u32* e = static_cast<const u32*>(h->ppEntries[0]);
      EXPECT_EQ(e[0], 103u);
      EXPECT_EQ(e[3], 2u);
    } else {
      EXPECT_EQ(h, nullptr);
    }
    // Destroy is needed between cases because Create on an open instance does nothing.
    dec_.Destroy();
  }
}

TEST_F(QuroVidDecoderFakeTest, RefusedSizeIsRetriedAt16Then64) {
  TelnetCapture log;
  g_fake.sizeRefusals = 2;
  TQuroDecCtrlParam p = {VCODEC_H264, 0, 1000, 562, 0, 0, 420};
  ASSERT_EQ(dec_.Create(&p), QURO_OK);
  ASSERT_EQ(g_fake.opens.size(), 3u);
  // After the first refusal, 1000x562 is rounded up to multiples of 16 (1008 = 63*16, 576 =
  // 36*16). After the second it is rounded to multiples of 64 (1024 = 16*64, 576 = 9*64). The
  // output fields keep 1000x562 on all three opens.
  EXPECT_EQ(g_fake.opens[1].u32Width, 1008u);
  EXPECT_EQ(g_fake.opens[1].u32Height, 576u);
  EXPECT_EQ(g_fake.opens[2].u32Width, 1024u);
  EXPECT_EQ(g_fake.opens[2].u32Height, 576u);
  for (const auto& r : g_fake.opens) {
    EXPECT_EQ(r.u32W, 1000u);
    EXPECT_EQ(r.u32H, 562u);
    EXPECT_EQ(r.u32YStride, 1000u);
  }
  EXPECT_NE(log.Text().find("[VU] Change Init size from 1000x562 to 1008x576, then Reinitialize decoder."),
            std::string::npos);
  EXPECT_NE(log.Text().find("[VU] Change Init size from 1008x576 to 1024x576, then Reinitialize decoder."),
            std::string::npos);
  EXPECT_NE(log.Text().find("[VU] ####s8ErrorReport:fake error"), std::string::npos);

  // The stream keeps its own size: a picture of it does not re-open.
  u8 byte = 0;
  TQuroDecStream s{};
  s.pByteInStream = &byte;
  s.dwStreamLen = 1;
  s.dwWidth = 1000;
  s.dwHeight = 562;
  EXPECT_EQ(dec_.Decode(&s), QURO_OK);
  EXPECT_EQ(g_fake.opens.size(), 3u);
}

TEST_F(QuroVidDecoderFakeTest, ThirdRefusalFailsAndLeavesItClosed) {
  // With three refusals, the third open is the last try. Create fails and leaves the instance
  // closed.
  g_fake.sizeRefusals = 3;
  TQuroDecCtrlParam p = {VCODEC_H264, 0, 1000, 562, 0, 0, 420};
  EXPECT_EQ(dec_.Create(&p), QURO_ERR_OPEN);
  EXPECT_EQ(g_fake.opens.size(), 3u);
  EXPECT_FALSE(dec_.IsOpen());
}

TEST_F(QuroVidDecoderFakeTest, CreateOnAnOpenInstanceChangesNothing) {
  TQuroDecCtrlParam p = {VCODEC_H264, 0, 320, 240, 0, 0, 420};
  ASSERT_EQ(dec_.Create(&p), QURO_OK);
  TQuroDecCtrlParam other = {VCODEC_H265, 0, 640, 480, 0, 0, 420};
  // The second Create returns OK without opening again, so its codec type and size are ignored.
  EXPECT_EQ(dec_.Create(&other), QURO_OK);
  EXPECT_EQ(g_fake.opens.size(), 1u);
}

TEST_F(QuroVidDecoderFakeTest, SizeChangeReopensWithTheSameCodecType) {
  TQuroDecCtrlParam p = {VCODEC_H263, 1, 352, 288, 0, 0, 420};
  ASSERT_EQ(dec_.Create(&p), QURO_OK);
  u8 byte = 0;
  TQuroDecStream s{};
  s.pByteInStream = &byte;
  s.dwStreamLen = 1;
  s.dwWidth = 704;
  s.dwHeight = 576;
  // A record of 704x576 against the 352x288 instance closes it once and re-opens it. The new open
  // keeps H263 and packet mode 1, and takes the new size for both the stream and the output.
  ASSERT_EQ(dec_.Decode(&s), QURO_OK);
  ASSERT_EQ(g_fake.opens.size(), 2u);
  EXPECT_EQ(g_fake.closes, 1);
  EXPECT_EQ(g_fake.opens[1].u32DecType, static_cast<u32>(VCODEC_H263));
  EXPECT_EQ(g_fake.opens[1].u32PacketMode, 1u);
  EXPECT_EQ(g_fake.opens[1].u32Width, 704u);
  EXPECT_EQ(g_fake.opens[1].u32W, 704u);
  EXPECT_EQ(s.dwOutWidth, 11u);
  EXPECT_EQ(s.dwOutHeight, 22u);
  EXPECT_EQ(s.dwOutExtra, 33u);
}

TEST_F(QuroVidDecoderFakeTest, NoPictureLeavesTheOutputSizeUntouched) {
  TelnetCapture log;
  TQuroDecCtrlParam p = {VCODEC_H264, 0, 320, 240, 0, 0, 420};
  ASSERT_EQ(dec_.Create(&p), QURO_OK);
  // A process result of 1 maps to QURO_NO_PICTURE and leaves the output size fields as they were.
  // The output log line is still written.
  g_fake.processResult = 1;
  u8 byte = 0;
  TQuroDecStream s{};
  s.pByteInStream = &byte;
  s.dwStreamLen = 1;
  s.dwWidth = 320;
  s.dwHeight = 240;
  s.dwOutWidth = 77;
  s.dwOutHeight = 88;
  EXPECT_EQ(dec_.Decode(&s), QURO_NO_PICTURE);
  EXPECT_EQ(s.dwOutWidth, 77u);
  EXPECT_EQ(s.dwOutHeight, 88u);
  EXPECT_NE(log.Text().find("[VU] #### Output: WxH="), std::string::npos);

  // Any other nonzero result, here 1234, maps to QURO_ERR_PROCESS.
  g_fake.processResult = 1234;
  EXPECT_EQ(dec_.Decode(&s), QURO_ERR_PROCESS);
}

TEST_F(QuroVidDecoderFakeTest, BadArgumentsAndClosedInstance) {
  // Arguments are checked before the open state: a null record, or a record with no input data,
  // gives QURO_ERR_PARAM. Only a valid record on a closed instance gives QURO_ERR_NOT_OPEN.
  EXPECT_EQ(dec_.Create(nullptr), QURO_ERR_PARAM);
  EXPECT_EQ(dec_.Decode(nullptr), QURO_ERR_PARAM);
  TQuroDecStream s{};
  EXPECT_EQ(dec_.Decode(&s), QURO_ERR_PARAM);
  u8 byte = 0;
  s.pByteInStream = &byte;
  EXPECT_EQ(dec_.Decode(&s), QURO_ERR_NOT_OPEN);
}

TEST(QuroVidDecoderNoLibraryTest, EveryCallAnswersNotLoaded) {
  CLoadDll empty;
  // This loader has no entry points.
  vtest::ScopedLoader scoped(&empty);
  TelnetCapture log;
  CquroVidDecoder dec;
  TQuroDecCtrlParam p = {VCODEC_H264, 0, 320, 240, 0, 0, 420};
  EXPECT_EQ(dec.Create(&p), QURO_ERR_NOT_LOADED);
  TQuroDecStream s{};
  // The record here has no input data, yet the answer is QURO_ERR_NOT_LOADED. The library check
  // comes before the argument check.
  EXPECT_EQ(dec.Decode(&s), QURO_ERR_NOT_LOADED);
  EXPECT_EQ(dec.Destroy(), QURO_ERR_NOT_LOADED);  // the one check logged as ERROR
  EXPECT_NE(log.Text().find("[VU] \"zqcodec.dll\" located API failed."), std::string::npos);
}

}  // namespace
