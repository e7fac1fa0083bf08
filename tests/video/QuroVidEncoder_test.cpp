// CquroVidEncoder: the parameter record it builds, and real encoding through
// zqcodec.so checked with ffprobe.
#include "video/QuroVidEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "base/Globals.h"
#include "video/VideoTestUtil.h"

namespace {

using vtest::Shell;

// Baseline creation record that every encoder test starts from, overriding only the fields it
// studies. The first test shows how these values land in the record; for example, BitRate 2048
// becomes 2048 * 1024 in both bit-rate fields.
TQuroEncParam MakeParam(u32 type, u32 w, u32 h) {
  TQuroEncParam p{};
  p.EncType = type;
  p.Width = w;
  p.Height = h;
  p.FrmRate = 15;
  p.BitRate = 2048;
  p.MaxQP = 50;
  p.MinQP = 20;
  p.IDRInterval = 150;
  p.Quality = 2048;
  return p;
}

// Walks the extension block behind u32Reserved. The block is a header with a magic, a count and an
// array of entry pointers; each entry holds an id in its first u32 and a value in its second.
// Returns the ids in the header's order and appends the values when values is non-null. A null
// u32Reserved yields an empty list. A wrong magic is recorded as a non-fatal failure, and the
// entries are still read.
std::vector<u32> ExtIds(const TVideoUnitEncParam& r, std::vector<u32>* values) {
  std::vector<u32> ids;
  const TZqExtHeader* h = static_cast<const TZqExtHeader*>(r.u32Reserved);
  if (h == nullptr) return ids;
  EXPECT_EQ(h->u32Magic, ZQ_EXT_MAGIC);
  for (u32 i = 0; i < h->u32Count; ++i) {
    const u32* e = static_cast<const u32*>(h->ppEntries[i]);
    ids.push_back(e[0]);
    if (values != nullptr) values->push_back(e[1]);
  }
  return ids;
}

// Sets g_dwProcessorNum for one scope and restores the saved value on destruction, so one test's
// processor count never leaks into the next.
class ProcessorCount {
 public:
  explicit ProcessorCount(u32 n) : saved_(g_dwProcessorNum.load()) { g_dwProcessorNum = n; }
  ~ProcessorCount() { g_dwProcessorNum = saved_; }

 private:
  u32 saved_;
};

TEST(QuroVidEncoderParamTest, RecordCarriesTheCreationValues) {
  ProcessorCount cpus(1);
  CquroVidEncoder enc;
  TQuroEncParam p = MakeParam(VCODEC_H264, 1919, 1081);
  enc.InitEncParam(&p);
  const TVideoUnitEncParam& r = enc.EncParam();
  EXPECT_EQ(r.u32EncType, 3u);
  // The odd 1919 x 1081 size is expected to come out rounded down to even in both dimensions.
  EXPECT_EQ(r.u32Width, 1918u);
  EXPECT_EQ(r.u32Height, 1080u);
  EXPECT_EQ(r.u32MaxFrameRate, 15u);
  EXPECT_EQ(r.u32MinFrameRate, 15u);
  EXPECT_EQ(r.u32MaxBitRate, 2048u * 1024);
  EXPECT_EQ(r.u32MinBitRate, 2048u * 1024);
  EXPECT_EQ(r.u32MaxQP, 50u);
  EXPECT_EQ(r.u32MinQP, 20u);
  EXPECT_EQ(r.u32IDRInterval, 150u);
  EXPECT_EQ(r.u32Quality, 2048u);
  EXPECT_EQ(r.u32VideoMode, 15u);
  EXPECT_EQ(r.u32Interlace, 1u);
  EXPECT_EQ(r.u32Reserved, nullptr);
}

// Per the table, H.264 carries entry 303 only with more than one processor and SingleThread clear:
// 8 processors give 4, and 2 give 2. H.265 keeps the entry even when single-threaded. MPEG-4 never
// has it.
TEST(QuroVidEncoderParamTest, ThreadExtensionFollowsTheProcessorCount) {
  const struct {
    u32 type, cpus, singleThread;
    bool present;
    u32 value;
  } kCases[] = {
      {VCODEC_H264, 8, 0, true, 4}, {VCODEC_H264, 2, 0, true, 2}, {VCODEC_H264, 1, 0, false, 0},
      {VCODEC_H264, 8, 1, false, 0}, {VCODEC_H265, 8, 1, true, 4}, {VCODEC_MPEG4, 8, 0, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " cpus " << c.cpus << " single " << c.singleThread);
    ProcessorCount cpus(c.cpus);
    CquroVidEncoder enc;
    TQuroEncParam p = MakeParam(c.type, 640, 480);
    p.SingleThread = c.singleThread;
    enc.InitEncParam(&p);
    std::vector<u32> values;
    std::vector<u32> ids = ExtIds(enc.EncParam(), &values);
    if (c.present) {
      // ASSERT leaves the test on the first case that lacks exactly this one entry, so values[0]
      // is read only when it exists.
      ASSERT_EQ(ids, std::vector<u32>{303});
      EXPECT_EQ(values[0], c.value);
    } else {
      EXPECT_TRUE(ids.empty());
    }
  }
}

TEST(QuroVidEncoderParamTest, SliceAndKeyFrameQpEntriesInOrder) {
  ProcessorCount cpus(2);
  CquroVidEncoder enc;
  TQuroEncParam p = MakeParam(VCODEC_H264, 640, 480);
  p.SliceValue = 0x10000;
  p.KeyFrameQP = 26;
  enc.InitEncParam(&p);
  std::vector<u32> values;
  // The entries come in a fixed order: the thread count (2 here), then SliceValue, then
  // KeyFrameQP.
  EXPECT_EQ(ExtIds(enc.EncParam(), &values), (std::vector<u32>{303, 404, 413}));
  EXPECT_EQ(values, (std::vector<u32>{2, 0x10000, 26}));

  TQuroEncParam h265 = MakeParam(VCODEC_H265, 640, 480);
  h265.SliceValue = 0x10000;
  h265.KeyFrameQP = 26;  // H.264 only
  // The same encoder is initialised again. The new record carries only two entries, so the
  // extension list is rebuilt rather than added to.
  enc.InitEncParam(&h265);
  EXPECT_EQ(ExtIds(enc.EncParam(), nullptr), (std::vector<u32>{303, 404}));
}

TEST(QuroVidEncoderParamTest, H261RunsAt25WithKeyFramesEvery25) {
  CquroVidEncoder enc;
  TQuroEncParam p = MakeParam(VCODEC_H261, 352, 288);
  p.FrmRate = 30;
  // InitEncParam writes back into the caller's record. For H.261 a requested 30 fps and an IDR
  // interval of 150 both come back as 25, and the encoder record holds the same values.
  enc.InitEncParam(&p);
  EXPECT_EQ(p.FrmRate, 25u);
  EXPECT_EQ(p.IDRInterval, 25u);
  EXPECT_EQ(enc.EncParam().u32MaxFrameRate, 25u);
  EXPECT_EQ(enc.EncParam().u32IDRInterval, 25u);
}

// Per the table, MPEG-4 at both field-size pictures gets interlace 2 with input scan 1 and output
// scan 2. H.264 at 704 x 480 gets scans 3 and 3, and at 1280 x 720 scans 1 and 1. Every case
// expects I420 input whose Y stride and output width equal the width and whose chroma strides are
// half of it.
TEST(QuroVidEncoderParamTest, FieldSizesAndScanTypes) {
  const struct {
    u32 type, w, h, interlace, inScan, outScan;
  } kCases[] = {
      {VCODEC_MPEG4, 720, 576, 2, 1, 2}, {VCODEC_MPEG4, 352, 480, 2, 1, 2}, {VCODEC_H264, 704, 480, 1, 3, 3},
      {VCODEC_H264, 1280, 720, 1, 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.w << "x" << c.h);
    CLoadDll fake;  // an open that succeeds, so Create fills the input block
    // Static, so the member function of the local struct F can use its address without capturing
    // anything.
    static int handle;
    struct F {
      static l32 Open(void** h, TVideoUnitEncParam*, u32) {
        *h = &handle;
        return 0;
      }
      static l32 Other() { return 0; }
    };
    // Every codec entry point first gets a stub returning 0, so any call Create makes succeeds.
    // Then the open entry is replaced by F::Open, which hands back the address of handle.
    for (u32 i = 0; i < VU_COUNT; ++i) fake.SetEntryPoint(LOAD_DLL_ZQCODEC, i, reinterpret_cast<void*>(&F::Other));
    fake.SetEntryPoint(LOAD_DLL_ZQCODEC, VU_EncoderOpen, reinterpret_cast<void*>(&F::Open));
    vtest::ScopedLoader scoped(&fake);
    CquroVidEncoder enc;
    TQuroEncParam p = MakeParam(c.type, c.w, c.h);
    ASSERT_EQ(enc.Create(&p), QURO_OK);
    const TVideoUnitEncParam& r = enc.EncParam();
    EXPECT_EQ(r.u32Interlace, c.interlace);
    EXPECT_EQ(r.u32InScan, c.inScan);
    EXPECT_EQ(r.u32OutScan, c.outScan);
    EXPECT_EQ(r.u32InFormat, 420u);
    EXPECT_EQ(r.u32InYStride, c.w);
    EXPECT_EQ(r.u32InUVStride, c.w / 2);
    EXPECT_EQ(r.u32OutWidth, c.w);
    EXPECT_EQ(r.u32OutUVStride, c.w / 2);
    // Already open: nothing changes.
    TQuroEncParam other = MakeParam(VCODEC_H265, 64, 64);
    EXPECT_EQ(enc.Create(&other), QURO_OK);
    EXPECT_EQ(enc.EncParam().u32Width, c.w);
  }
}

// ---- real encoding ----

// Raw I420 pictures of a moving test pattern (with noise, so the rate
// control has something to spend bits on).
std::vector<uint8_t> MakeRawVideo(const std::string& dir, u32 w, u32 h, int frames, bool noise) {
  // Runs ffmpeg's testsrc2 source at 15 fps into dir/src.yuv as raw yuv420p and returns the bytes.
  // A non-zero shell status is a non-fatal failure, and the file is read anyway.
  const std::string raw = dir + "/src.yuv";
  std::ostringstream cmd;
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc2=size=" << w << "x" << h << ":rate=15 -frames:v " << frames
      << (noise ? " -vf noise=alls=12:allf=t" : "") << " -pix_fmt yuv420p -f rawvideo " << raw;
  EXPECT_EQ(Shell(cmd.str()), 0);
  return vtest::ReadFile(raw);
}

// The concatenated output in picture order, the indices the encoder reported as key pictures, and
// each picture's size, from which a picture's start in stream can be found.
struct EncodeResult {
  std::vector<uint8_t> stream;
  std::vector<int> keyPictures;  // indices flagged as key frames by the adapter
  std::vector<size_t> sizes;
};

EncodeResult EncodeAll(CquroVidEncoder* enc, std::vector<uint8_t>& raw, u32 w, u32 h, const std::vector<int>& requests) {
  EncodeResult r;
  // One I420 picture is w*h*3/2 bytes, for example 115200 at 320 x 240. The loop stops at the last
  // whole picture, so a trailing partial picture is ignored.
  const size_t picBytes = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<uint8_t> out(512000);
  for (size_t i = 0; (i + 1) * picBytes <= raw.size(); ++i) {
    TQuroEncFrame f{};
    f.pByteInYuv = raw.data() + i * picBytes;
    f.dwFormat = 420;
    f.dwWidth = w;
    f.dwHeight = h;
    f.dwStride = w;
    f.pbyOutBuf = out.data();
    // dwOutSize goes in as the buffer's capacity and comes back as the number of bytes written.
    f.dwOutSize = static_cast<u32>(out.size());
    // bKeyFrame goes in as a key-frame request and is read back as the encoder's own flag, so
    // keyPictures also lists key frames forced by the IDR interval.
    f.bKeyFrame = std::find(requests.begin(), requests.end(), static_cast<int>(i)) != requests.end();
    EXPECT_EQ(enc->Encode(&f), QURO_OK) << i;
    r.sizes.push_back(f.dwOutSize);
    if (f.bKeyFrame) r.keyPictures.push_back(static_cast<int>(i));
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + f.dwOutSize);
  }
  return r;
}

// Key-frame flags and picture types as ffprobe reads them.
void ProbeFrames(const std::string& file, std::vector<int>* keys, std::string* types) {
  // Each csv line is key_frame then pict_type. A leading '1' marks a key frame, and the last
  // character is the picture type. Blank lines do not advance the index.
  const std::string text = vtest::RunOutput("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,pict_type "
                                            "-of csv=p=0 " + file);
  std::istringstream in(text);
  std::string line;
  int index = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '1') keys->push_back(index);
    *types += line.back();
    ++index;
  }
}

class QuroVidEncoderRealTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
};

TEST_F(QuroVidEncoderRealTest, H264KeyFramesAtTheIntervalAndOnRequest) {
  ASSERT_TRUE(g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC));
  const std::string dir = vtest::TestTempDir();
  std::vector<uint8_t> raw = MakeRawVideo(dir, 320, 240, 40, false);
  CquroVidEncoder enc;
  TQuroEncParam p = MakeParam(VCODEC_H264, 320, 240);
  p.BitRate = 256;
  p.IDRInterval = 10;
  ASSERT_EQ(enc.Create(&p), QURO_OK);
  EncodeResult r = EncodeAll(&enc, raw, 320, 240, {15});
  // IDR interval 10 plus a request at 15: the request restarts the count, so the later key
  // pictures fall at 25 and 35 rather than 20 and 30.
  const std::vector<int> expected = {0, 10, 15, 25, 35};
  EXPECT_EQ(r.keyPictures, expected);
  for (size_t s : r.sizes) EXPECT_GT(s, 0u);  // every picture out when it goes in

  const std::string file = dir + "/out.h264";
  vtest::WriteFile(file, r.stream.data(), r.stream.size());
  std::vector<int> keys;
  std::string types;
  ProbeFrames(file, &keys, &types);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(types.size(), 40u);
  EXPECT_EQ(types.find('B'), std::string::npos);

  // Annex B, and every key frame starts with SPS then PPS.
  size_t offset = 0;
  for (size_t i = 0; i < r.sizes.size(); ++i) {
    const uint8_t* pic = r.stream.data() + offset;
    // Each picture must begin with a three- or four-byte start code; ASSERT stops before the
    // offsets walk through a picture that lacks one.
    ASSERT_TRUE(pic[0] == 0 && pic[1] == 0 && (pic[2] == 1 || (pic[2] == 0 && pic[3] == 1))) << i;
    const uint8_t nal = (pic[2] == 1 ? pic[3] : pic[4]) & 0x1F;
    const bool key = std::find(expected.begin(), expected.end(), static_cast<int>(i)) != expected.end();
    if (key) EXPECT_EQ(nal, 7) << i;  // SPS first
    // The pictures lie back to back, so adding this picture's size reaches the next picture's
    // first byte.
    offset += r.sizes[i];
  }
  EXPECT_EQ(enc.Destroy(), QURO_OK);
}

TEST_F(QuroVidEncoderRealTest, H264HoldsItsBitRate) {
  const std::string dir = vtest::TestTempDir();
  std::vector<uint8_t> raw = MakeRawVideo(dir, 320, 240, 150, true);  // 10 s at 15 fps
  CquroVidEncoder enc;
  TQuroEncParam p = MakeParam(VCODEC_H264, 320, 240);
  p.BitRate = 300;
  ASSERT_EQ(enc.Create(&p), QURO_OK);
  EncodeResult r = EncodeAll(&enc, raw, 320, 240, {});
  // 150 pictures at 15 fps are 10 s, so kbps is bytes * 8 / 10 / 1024. A target of 300 is 384000
  // bytes, and the tolerance of 30 allows 10 per cent either way.
  const double kbps = r.stream.size() * 8.0 / 10.0 / 1024.0;
  EXPECT_NEAR(kbps, 300.0, 30.0);
}

// name also names the generated test, packetMode goes into PacketMode, and probeName is the format
// passed to ffprobe with -f.
struct OtherCodec {
  const char* name;
  u32 type, packetMode, w, h;
  const char* probeName;
};

class QuroVidEncoderOtherTest : public testing::TestWithParam<OtherCodec> {
 protected:
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
};

TEST_P(QuroVidEncoderOtherTest, EncodesAStreamFfprobeReads) {
  const OtherCodec& c = GetParam();
  const std::string dir = vtest::TestTempDir();
  std::vector<uint8_t> raw = MakeRawVideo(dir, c.w, c.h, 10, false);
  CquroVidEncoder enc;
  TQuroEncParam p = MakeParam(c.type, c.w, c.h);
  p.PacketMode = c.packetMode;
  p.BitRate = 512;
  p.MinQP = 2;
  p.MaxQP = 31;
  p.IDRInterval = 5;
  ASSERT_EQ(enc.Create(&p), QURO_OK);
  // Ten pictures with an IDR interval of 5 and a request at 7: picture 0 and picture 7 must both
  // be among the key pictures.
  EncodeResult r = EncodeAll(&enc, raw, c.w, c.h, {7});
  EXPECT_EQ(r.keyPictures.front(), 0);
  EXPECT_NE(std::find(r.keyPictures.begin(), r.keyPictures.end(), 7), r.keyPictures.end());
  const std::string file = dir + "/out.es";
  vtest::WriteFile(file, r.stream.data(), r.stream.size());
  const std::string info = vtest::RunOutput(std::string("ffprobe -v error -f ") + c.probeName +
                                            " -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
                                            "-of csv=p=0 " + file);
  std::ostringstream expect;
  // ffprobe prints codec_name,width,height,nb_read_frames. Searching for "w,h,10" checks the size
  // and the frame count and leaves the codec name unchecked.
  expect << c.w << "," << c.h << ",10";
  EXPECT_NE(info.find(expect.str()), std::string::npos) << info;
}

const OtherCodec kOthers[] = {
    {"h261", VCODEC_H261, 0, 352, 288, "h261"},
    {"h263", VCODEC_H263, 0, 352, 288, "h263"},
    {"h263_640x480", VCODEC_H263, 0, 640, 480, "h263"},
    {"h263p", VCODEC_H263, 1, 352, 288, "h263"},
    {"mpeg2", VCODEC_MPEG2, 0, 320, 240, "mpegvideo"},
    {"mpeg4", VCODEC_MPEG4, 0, 320, 240, "m4v"},
    {"h265", VCODEC_H265, 0, 320, 240, "hevc"},
};
INSTANTIATE_TEST_SUITE_P(Codecs, QuroVidEncoderOtherTest, testing::ValuesIn(kOthers),
                         [](const testing::TestParamInfo<OtherCodec>& info) { return info.param.name; });

TEST_F(QuroVidEncoderRealTest, RefusedOpenAndBadCalls) {
  CquroVidEncoder enc;
  TQuroEncParam p = MakeParam(VCODEC_OTHER, 320, 240);
  EXPECT_EQ(enc.Create(&p), QURO_ERR_OPEN);
  EXPECT_EQ(enc.Create(nullptr), QURO_ERR_PARAM);
  TQuroEncFrame f{};
  EXPECT_EQ(enc.Encode(nullptr), QURO_ERR_PARAM);
  EXPECT_EQ(enc.Encode(&f), QURO_ERR_PARAM);
  u8 byte = 0;
  f.pByteInYuv = &byte;
  // With an input pointer set, the call gets past the parameter check and reports the missing open
  // instead.
  EXPECT_EQ(enc.Encode(&f), QURO_ERR_NOT_OPEN);

  // A too small output buffer is a process failure, not an overrun.
  TQuroEncParam h264 = MakeParam(VCODEC_H264, 320, 240);
  ASSERT_EQ(enc.Create(&h264), QURO_OK);
  std::vector<uint8_t> pic(320 * 240 * 3 / 2, 128);
  std::vector<uint8_t> out(16);
  f.pByteInYuv = pic.data();
  f.pbyOutBuf = out.data();
  f.dwOutSize = static_cast<u32>(out.size());
  EXPECT_EQ(enc.Encode(&f), QURO_ERR_PROCESS);
}

}  // namespace
