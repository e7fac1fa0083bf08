// The whole video path on real streams: decode manager, compositor and encode
// wrapper write through a real MP4 sink into a real MP4 writer; the output is
// read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "mp4/Mp4RecorderControl.h"
#include "recordtransfer/Mp4Recorder.h"
#include "recordtransfer/rt_results.h"
#include "support/SinkHarness.h"
#include "video/RecVidCompWrapper.h"
#include "video/RecVidDecWrapper.h"
#include "video/RecVidEncWrappper.h"
#include "video/VideoPathTestUtil.h"
#include "zq_layout.h"

namespace {

using vptest::Colour;
using vptest::FrameHdr;
using vptest::Layout;
using vptest::Stream;

const u32 kW = 1920;
const u32 kH = 1080;

// One video path into one MP4 writer, set up as the transfer does.
class VideoPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
  void SetUp() override {
    dir_ = vtest::TestTempDir();
    mp4Path_ = dir_ + "/out.mp4";
  }
  void Open(u32 dwSizeLimit = 0) {
    if (dwSizeLimit != 0) CMp4RecorderControl(mp4_).SetSizeLimitForTest(dwSizeLimit);
    std::vector<char> path(mp4Path_.begin(), mp4Path_.end());
    path.push_back('\0');
    ASSERT_EQ(0, mp4_.Create(path.data()));
    ASSERT_EQ(0, mp4_.SetVidParam(kW, kH, 15));
    ASSERT_EQ(0, mp4_.Start(TRUE));
    sink_.reset(new CSinkHarness(&mp4_));
    ASSERT_TRUE(sink_->Ready());
    ASSERT_EQ(0u, dec_.InitRecVidDecWrapper());
    ASSERT_EQ(0u, comp_.InitRecVidCompWrapper(&dec_, &mp4_));
    ASSERT_EQ(0u, enc_.InitRecVidEncWrapper(&comp_, &sink_->video));
    dec_.SetDstFrameRate(15);
    dec_.StartVideoDec(TRUE);
    ASSERT_EQ(0u, enc_.SetVidEncParam(kH, kW, VID_PT_H264, 15));
    ASSERT_EQ(0u, enc_.StartVidEnc(TRUE));
    ASSERT_EQ(0u, comp_.SetVidCompParam(kH, kW, VID_PT_H264, 15));
    ASSERT_EQ(0u, comp_.StartVidComp(TRUE));
  }
  void SetMode(u32 dwStartMs, u32 dwStreams, u32 dwType = 1) {
    tagRecordVidMode m = Layout(dwStartMs, dwStreams, dwType);
    u32 rate = 15;
    ASSERT_EQ(0u, dec_.SetNextMode(&m, &rate, FALSE, FALSE, FALSE));
  }
  void Send(const Stream& s, size_t i, u32 port, u32 window, u32 timeMs, u32 frameId) {
    TMCFRAMEHDR h = FrameHdr(s, i, port, window, timeMs, 500 + port, frameId);
    ASSERT_EQ(0u, dec_.SetDecInData(&h));
  }
  // Final entry, then waits until the sink has written the end of the video
  // and closes the file.
  void Finish(u32 dwLastMs, u32 dwOverCount = 1) {
    tagRecordVidMode m = Layout(dwLastMs, 0);
    m.dwEndTime = dwLastMs;
    u32 rate = 15;
    ASSERT_EQ(0u, dec_.SetNextMode(&m, &rate, FALSE, TRUE, FALSE));
    for (int i = 0; i < 60000 && enc_.GetVideoOverCount() < dwOverCount; ++i) plat::SleepMs(1);
    ASSERT_EQ(dwOverCount, enc_.GetVideoOverCount());
    ASSERT_TRUE(sink_->WaitEnds(FALSE, dwOverCount));
    EXPECT_EQ(0u, enc_.GetVidPathError());
    mp4_.Start(FALSE);
  }
  // Window rectangles of a type-1 layout of n windows on the output.
  static std::vector<TZqLayoutRect> Windows(u32 n) {
    u32 extra = 0;
    std::vector<TZqLayoutRect> r(16);
    r.resize(ZqLayoutWindows(SelectMergeLayoutCode(1, n, &extra), kW, kH, n, r.data(), 16));
    return r;
  }
  // Mean colour of the middle of a window, below the moving box.
  // Red and blue streams in layout type 2 (three windows, the third without
  // a stream), transferred; the last picture and the three windows. The two
  // streams' windows are checked here.
  void ComposeRedAndBlueInLayoutTypeTwo(std::vector<uint8_t>* last, std::vector<TZqLayoutRect>* windows) {
    const Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 180, 25, 3);
    const Stream blue = vptest::MakeStream("h264", vptest::kBlue, 160, 96, 25, 2);
    Open();
    SetMode(0, 2, 2);
    for (u32 i = 0; i < 15; ++i) {
      Send(red, i, 0, 0, i * 40, i + 1);
      Send(blue, i, 1, 1, i * 40, i + 1);
    }
    Finish(560);
    const auto pics = vptest::DecodeMp4(mp4Path_, kW, kH);
    ASSERT_FALSE(pics.empty());
    u32 extra = 0;
    const u32 code = SelectMergeLayoutCode(2, 2, &extra);
    ASSERT_EQ(1u, extra);
    windows->resize(3);
    ASSERT_EQ(3u, ZqLayoutWindows(code, kW, kH, 3, windows->data(), 3));
    *last = pics.back();
    EXPECT_TRUE(vptest::Near(Middle(*last, (*windows)[0]), vptest::kRed));
    EXPECT_TRUE(vptest::Near(Middle(*last, (*windows)[1]), vptest::kBlue));
  }
  static vptest::Yuv Middle(const std::vector<uint8_t>& pic, const TZqLayoutRect& r) {
    return vptest::MeanAt(pic.data(), kW, kH, r.x + r.w * 35 / 100, r.y + r.h * 55 / 100, r.w * 30 / 100,
                          r.h * 25 / 100);
  }
  static double WindowPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const TZqLayoutRect& r) {
    double se = 0;
    for (u32 y = r.y; y < r.y + r.h; ++y) {
      for (u32 x = r.x; x < r.x + r.w; ++x) {
        const double d = static_cast<double>(a[y * kW + x]) - b[y * kW + x];
        se += d * d;
      }
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * r.w * r.h / se);
  }

  std::string dir_;
  std::string mp4Path_;
  CMp4Recorder mp4_;
  // Destroyed in reverse order: encoder, compositor, the decode manager, then
  // the sink and its links.
  std::unique_ptr<CSinkHarness> sink_;
  CRecVidDecWrapper dec_;
  CRecVidCompWrapper comp_;
  CRecVidEncWrappper enc_;
};

TEST_F(VideoPathTest, FourStreamsComposeIntoTheScheduledPicturesOfTheLayouts) {
  const Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 180, 25, 3);
  const Stream blue = vptest::MakeStream("h264", vptest::kBlue, 160, 96, 25, 2);
  const Stream green = vptest::MakeStream("h263", vptest::kGreen, 176, 144, 25, 2);
  const Stream yellow = vptest::MakeStream("mpeg4", vptest::kYellow, 160, 96, 25, 1);
  Open();
  // [0,1000): four windows, window 3 without a stream; [1000,2000): all four;
  // [2000,3000): red alone. Blue loses picture 10 (400 ms); its next key
  // frame is picture 25 (1000 ms).
  SetMode(0, 4);
  for (u32 i = 0; i < 75; ++i) {
    const u32 t = i * 40;
    if (t == 1000) SetMode(1000, 4);
    if (t == 2000) SetMode(2000, 1);
    Send(red, i, 0, 0, t, i + 1);
    if (t < 2000) {
      if (i != 10) Send(blue, i, 1, 1, t, i + 1);
      Send(green, i, 2, 2, t, i + 1);
    }
    if (t >= 1000 && t < 2000) Send(yellow, i - 25, 3, 3, t, i - 24);
  }
  Finish(2960);

  // Independent reader: H.264 1920x1080 at 15 fps, one picture per step.
  const std::string probe = vtest::RunOutput(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " + mp4Path_);
  EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
  EXPECT_NE(std::string::npos, probe.find("width=1920")) << probe;
  EXPECT_NE(std::string::npos, probe.find("height=1080")) << probe;
  EXPECT_NE(std::string::npos, probe.find("r_frame_rate=15/1")) << probe;
  EXPECT_NE(std::string::npos, probe.find("nb_read_frames=45")) << probe;

  const auto pics = vptest::DecodeMp4(mp4Path_, kW, kH);
  ASSERT_EQ(45u, pics.size());
  const auto four = Windows(4);
  const auto one = Windows(1);
  ASSERT_EQ(4u, four.size());
  const Colour* kStreams[] = {&vptest::kRed, &vptest::kBlue, &vptest::kGreen, &vptest::kYellow};

  // Phase one: three colours and a black window.
  for (size_t k : {2u, 12u}) {
    SCOPED_TRACE(k);
    for (u32 w = 0; w < 3; ++w) EXPECT_TRUE(vptest::Near(Middle(pics[k], four[w]), *kStreams[w])) << "window " << w;
    EXPECT_TRUE(vptest::IsBlack(Middle(pics[k], four[3])));
  }
  // Window 3 turns yellow with the layout of 1000 ms (picture 15, +-1).
  size_t firstYellow = 0;
  while (firstYellow < pics.size() && !vptest::Near(Middle(pics[firstYellow], four[3]), vptest::kYellow)) ++firstYellow;
  EXPECT_NEAR(15.0, static_cast<double>(firstYellow), 1.0);
  for (u32 w = 0; w < 4; ++w) EXPECT_TRUE(vptest::Near(Middle(pics[25], four[w]), *kStreams[w])) << "window " << w;
  // Red fills the picture with the layout of 2000 ms (picture 30, +-1).
  size_t firstFull = 0;
  while (firstFull < pics.size() && !vptest::Near(Middle(pics[firstFull], four[1]), vptest::kRed)) ++firstFull;
  EXPECT_NEAR(30.0, static_cast<double>(firstFull), 1.0);
  EXPECT_TRUE(vptest::Near(Middle(pics[40], one[0]), vptest::kRed));

  // While blue waits for its key frame (about 450..1000 ms) its window stays
  // on the last good picture; the red window's box keeps moving.
  for (size_t k = 8; k < 14; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(WindowPsnr(pics[k], pics[k + 1], four[1]), 40.0);
    EXPECT_LT(WindowPsnr(pics[k], pics[k + 1], four[0]), 40.0);
    EXPECT_TRUE(vptest::Near(Middle(pics[k], four[1]), vptest::kBlue));
  }
}

TEST_F(VideoPathTest, FirstPictureOfEveryMp4FileIsAnIdrPicture) {
  const Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 180, 25, 3);
  Open(5000);
  SetMode(0, 1);
  for (u32 i = 0; i < 75; ++i) Send(red, i, 0, 0, i * 40, i + 1);
  Finish(2960);

  std::vector<std::string> files = {mp4Path_};
  for (int n = 1; n <= 9; ++n) {
    const std::string f = dir_ + "/out-" + std::to_string(n) + ".mp4";
    if (plat::FileExists(f)) files.push_back(f);
  }
  ASSERT_GE(files.size(), 2u) << "the size limit should have split the output";
  size_t total = 0;
  size_t beforeLast = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string flags =
        vtest::RunOutput("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + f);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ('K', flags[0]) << flags;
    beforeLast = total;
    for (char c : flags) total += (c == '\n');
  }
  EXPECT_EQ(45u, total);
  // The last file holds the pictures after all earlier files' ones.
  EXPECT_EQ(total - beforeLast, vptest::DecodeMp4(files.back(), kW, kH).size());
  // Each move to a new file asked the encoder for a key frame (the last
  // picture may fill a file that no picture opens).
  EXPECT_GE(sink_->Sink().KeyFrameRequests(), files.size() - 1);
  EXPECT_LE(sink_->Sink().KeyFrameRequests(), files.size());
}

// A 24-bit bottom-up BMP of one colour.
void WriteBmp(const std::string& path, u32 w, u32 h, u8 r, u8 g, u8 b) {
  const u32 row = (w * 3 + 3) & ~3u;
  std::vector<u8> f(54 + row * h, 0);
  auto put32 = [&](size_t off, u32 v) { std::memcpy(&f[off], &v, 4); };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<u32>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  f[26] = 1;
  f[28] = 24;
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      f[54 + y * row + x * 3] = b;
      f[54 + y * row + x * 3 + 1] = g;
      f[54 + y * row + x * 3 + 2] = r;
    }
  }
  vtest::WriteFile(path, f.data(), f.size());
}

TEST_F(VideoPathTest, WindowWithoutStreamShowsTheStaticPictureEvenIfNeverLoadedBefore) {
  const Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 180, 25, 3);
  const std::string bmp = dir_ + "/static.bmp";
  WriteBmp(bmp, 64, 36, 255, 0, 255);
  const std::wstring wbmp = plat::Utf8ToWide(bmp.c_str());
  // Set without asking for a reload: the first use loads it.
  ASSERT_EQ(0u, comp_.SetStaticPicBmp(wbmp.c_str(), TRUE, FALSE));
  Open();
  SetMode(0, 2);
  for (u32 i = 0; i < 25; ++i) Send(red, i, 0, 0, i * 40, i + 1);
  Finish(960);
  const auto pics = vptest::DecodeMp4(mp4Path_, kW, kH);
  ASSERT_EQ(15u, pics.size());
  const auto two = Windows(2);
  const Colour kMagenta{"magenta", 107, 202, 222};
  for (size_t k : {0u, 14u}) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(vptest::Near(Middle(pics[k], two[0]), vptest::kRed));
    EXPECT_TRUE(vptest::Near(Middle(pics[k], two[1]), kMagenta));
  }
}

TEST_F(VideoPathTest, LayoutTypeTwoWithTwoStreamsGetsABlackThirdWindow) {
  std::vector<uint8_t> last;
  std::vector<TZqLayoutRect> r;
  ASSERT_NO_FATAL_FAILURE(ComposeRedAndBlueInLayoutTypeTwo(&last, &r));
  EXPECT_TRUE(vptest::IsBlack(Middle(last, r[2])));
}

// The third window of that layout has no stream: with a static picture set,
// it shows the picture like any window without a picture.
TEST_F(VideoPathTest, LayoutTypeTwoWithTwoStreamsShowsTheStaticPictureInTheThirdWindow) {
  const std::string bmp = dir_ + "/static3.bmp";
  WriteBmp(bmp, 64, 36, 255, 0, 255);
  ASSERT_EQ(0u, comp_.SetStaticPicBmp(plat::Utf8ToWide(bmp.c_str()).c_str(), TRUE, TRUE));
  std::vector<uint8_t> last;
  std::vector<TZqLayoutRect> r;
  ASSERT_NO_FATAL_FAILURE(ComposeRedAndBlueInLayoutTypeTwo(&last, &r));
  const Colour kMagenta{"magenta", 107, 202, 222};
  EXPECT_TRUE(vptest::Near(Middle(last, r[2]), kMagenta));
}

TEST_F(VideoPathTest, StaticPictureThatIsNotABmpFallsBackToBlack) {
  const Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 180, 25, 3);
  const std::string bad = dir_ + "/static.png";
  const std::string png = std::string("\x89PNG\r\n\x1a\n") + std::string(80, '-');
  vtest::WriteFile(bad, png.data(), png.size());
  ASSERT_EQ(0u, comp_.SetStaticPicBmp(plat::Utf8ToWide(bad.c_str()).c_str(), TRUE, TRUE));
  Open();
  SetMode(0, 2);
  for (u32 i = 0; i < 10; ++i) Send(red, i, 0, 0, i * 40, i + 1);
  Finish(360);
  const auto pics = vptest::DecodeMp4(mp4Path_, kW, kH);
  ASSERT_FALSE(pics.empty());
  EXPECT_TRUE(vptest::IsBlack(Middle(pics.back(), Windows(2)[1])));
}

TEST_F(VideoPathTest, StageThatCannotGoOnEndsTheVideoWithAnErrorAndTheNextTransferWorks) {
  const Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 180, 25, 3);
  Open();
  SetMode(0, 1);
  for (u32 i = 0; i < 10; ++i) Send(red, i, 0, 0, i * 40, i + 1);
  dec_.Abort();  // what a decoder does when it cannot obtain an output record
  for (int i = 0; i < 20000 && enc_.GetVideoOverCount() == 0; ++i) plat::SleepMs(1);
  ASSERT_EQ(1u, enc_.GetVideoOverCount());
  EXPECT_NE(0u, enc_.GetVidPathError());
  TMCFRAMEHDR h = FrameHdr(red, 10, 0, 0, 400);
  EXPECT_EQ(RT_ERR_GENERIC, dec_.SetDecInData(&h));
  ASSERT_TRUE(sink_->WaitEnds(FALSE, 1));
  mp4_.Start(FALSE);

  // The orchestrator resets the manager when the video is over; the next
  // transfer runs normally.
  dec_.Reset();
  mp4Path_ = dir_ + "/second.mp4";
  std::vector<char> path(mp4Path_.begin(), mp4Path_.end());
  path.push_back('\0');
  ASSERT_EQ(0, mp4_.Create(path.data()));
  ASSERT_EQ(0, mp4_.SetVidParam(kW, kH, 15));
  ASSERT_EQ(0, mp4_.Start(TRUE));
  sink_->video.Reset();
  ASSERT_EQ(StageStatus::kOk, sink_->Sink().Start());
  dec_.SetDstFrameRate(15);
  dec_.StartVideoDec(TRUE);
  ASSERT_EQ(0u, enc_.StartVidEnc(TRUE));
  ASSERT_EQ(0u, comp_.StartVidComp(TRUE));
  SetMode(0, 1);
  for (u32 i = 0; i < 25; ++i) Send(red, i, 0, 0, i * 40, i + 1);
  Finish(960, 2);
  const auto pics = vptest::DecodeMp4(mp4Path_, kW, kH);
  ASSERT_EQ(15u, pics.size());
  EXPECT_TRUE(vptest::Near(Middle(pics[0], Windows(1)[0]), vptest::kRed));
}

TEST(VideoPathLifetimeTest, DestroyingARunningPathJoinsItsThreads) {
  vtest::LoadVideoPlugins();
  const Stream red = vptest::MakeStream("h264", vptest::kRed, 320, 180, 25, 3);
  CMp4Recorder mp4;
  // Nobody reads the link: the encoder waits on it when it is destroyed.
  CMediaLink link("video", 4);
  auto* dec = new CRecVidDecWrapper;
  auto* comp = new CRecVidCompWrapper;
  auto* enc = new CRecVidEncWrappper;
  ASSERT_EQ(0u, comp->InitRecVidCompWrapper(dec, &mp4));
  ASSERT_EQ(0u, enc->InitRecVidEncWrapper(comp, &link));
  dec->StartVideoDec(TRUE);
  comp->StartVidComp(TRUE);
  enc->StartVidEnc(TRUE);
  tagRecordVidMode m = Layout(0, 1);
  u32 rate = 15;
  ASSERT_EQ(0u, dec->SetNextMode(&m, &rate, FALSE, FALSE, FALSE));
  for (u32 i = 0; i < 20; ++i) {
    TMCFRAMEHDR h = FrameHdr(red, i, 0, 0, i * 40);
    ASSERT_EQ(0u, dec->SetDecInData(&h));
  }
  // Mid-transfer, in the orchestrator's order.
  delete enc;
  delete comp;
  delete dec;
}

}  // namespace
