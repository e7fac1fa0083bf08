/*
 * Checks CVidEncoder through three paths: SetVideoEncParam fitting and checking parameters,
 * one-shot ResizeAndEncode on I420 pictures, and the look-ahead path in which SendPicture queues
 * pictures, ReceivePicture and PeekPicture hand coded ones out, and Drain or RestartAtKeyFrame
 * empty what the encoder holds. PendingCount reports pictures sent but not yet handed out, and the
 * cases require sent = handed out + pending. Coded output is checked by decoding it with ffmpeg,
 * or by the presentation stamps each picture carries through, which must come back once each and
 * in order. LosingBackend is put in with UseBackendForTest to show that pictures a codec never
 * hands out are reported as failures.
 */
#include "video/VidEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Globals.h"
#include "recordtransfer/rt_results.h"
#include "video/VideoPathTestUtil.h"

namespace {

// Every case shares these settings (IDR interval 150, QP 20..50, 15 fps); only media type, size
// and bit rate vary.
TVideoEncParam Param(u8 type, u16 w, u16 h, u16 kbps = 512) {
  TVideoEncParam p{};
  p.m_byEncType = type;
  p.m_wIDRInterval = 150;
  p.m_byMaxQP = 50;
  p.m_byMinQP = 20;
  p.m_wBitRate = kbps;
  p.m_wWidth = w;
  p.m_wHeight = h;
  p.m_byFrameRate = 15;
  p.m_byLevelPreset = 1;
  return p;
}

TEST(VidEncoderParamTest, EncodingSizeIsFittedToWhatTheMediaTypeCanCode) {
  struct Case {
    u8 type;
    u16 w, h, wantW, wantH;
  };
  // Expected fitting per type: H.264 keeps 1918x1080 but raises 1919x1079 to 1920x1080; MPEG-4 and
  // MPEG-2 give multiples of 16 (1000x562 becomes 1008x576); H.263 and H.263+ move to listed sizes
  // such as 700x500 to 800x600; H.261 takes only 176x144 or 352x288.
  const Case kCases[] = {
      {VID_PT_H264, 1918, 1080, 1918, 1080}, {VID_PT_H264, 1919, 1079, 1920, 1080},
      {VID_PT_H265, 1000, 562, 1024, 562},   {VID_PT_MPEG4, 1000, 562, 1008, 576},
      {VID_PT_MPEG2, 720, 570, 720, 576},    {VID_PT_H263, 700, 500, 800, 600},
      {VID_PT_H263, 352, 288, 352, 288},     {VID_PT_H263P, 1100, 900, 1280, 1024},
      {VID_PT_H263, 1000, 700, 1024, 768},   {VID_PT_H261, 320, 240, 352, 288},
      {VID_PT_H261, 176, 144, 176, 144},     {VID_PT_H261, 160, 120, 176, 144},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.w << "x" << c.h);
    CVidEncoder enc;
    TVideoEncParam p = Param(c.type, c.w, c.h);
    ASSERT_EQ(0, enc.SetVideoEncParam(&p));
    EXPECT_EQ(c.wantW, enc.GetEncParam().m_wWidth);
    EXPECT_EQ(c.wantH, enc.GetEncParam().m_wHeight);
  }
}

TEST(VidEncoderParamTest, BadParametersAreRefused) {
  CVidEncoder enc;
  // Each case below gets its own error: zero width, unknown type 105, zero bit rate, null
  // parameters, then a null input picture.
  TVideoEncParam p = Param(VID_PT_H264, 0, 1080);
  EXPECT_EQ(RT_ERR_GENERIC, enc.SetVideoEncParam(&p));
  p = Param(105, 1920, 1080);
  EXPECT_EQ(RT_VENC_ERR_NO_CODEC, enc.SetVideoEncParam(&p));
  p = Param(VID_PT_H264, 1920, 1080, 0);
  EXPECT_EQ(RT_VENC_ERR_ENCODE, enc.SetVideoEncParam(&p));
  EXPECT_EQ(RT_ERR_GENERIC, enc.SetVideoEncParam(nullptr));
  TOutPutData out{nullptr, 0, FALSE, 0};
  EXPECT_EQ(RT_ERR_GENERIC, enc.ResizeAndEncode(nullptr, &out));
}

// An I420 picture of one colour, as the compositor hands it over.
struct Picture {
  // I420 layout: Y is w * h bytes, then U and V are w * h / 4 each, starting at w * h and w * h *
  // 5 / 4; for 320x180 that is 57600, 72000 and a total of 86400 bytes.
  Picture(u32 w, u32 h, const vptest::Colour& c) : buf(w * h * 3 / 2) {
    std::memset(buf.data(), c.y, w * h);
    std::memset(buf.data() + w * h, c.u, w * h / 4);
    std::memset(buf.data() + w * h * 5 / 4, c.v, w * h / 4);
    rec.dwWidth = w;
    rec.dwHeight = h;
    // Only the Y pointer and stride are set, and dwCompression stays 0 from value-initialisation,
    // which the refused-picture case changes.
    rec.pBufRealAddress = rec.pDataY = buf.data();
    rec.dwStrideY = w;
    rec.dwSize = static_cast<u32>(buf.size());
  }
  std::vector<u8> buf;
  TVidEncInData rec{};
};

class VidEncoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
  // Appends each call's output to stream_ so all pictures can be decoded afterwards as one H.264
  // file; out_ is reset first so dwOutSize is this call's alone.
  u16 Encode(Picture& pic, BOOL32 bForce) {
    TIn420Data in{&pic.rec, bForce, 0};
    out_ = TOutPutData{outBuf_.data(), 0, FALSE, 0};
    const u16 r = enc_.ResizeAndEncode(&in, &out_);
    stream_.insert(stream_.end(), outBuf_.begin(), outBuf_.begin() + out_.dwOutSize);
    return r;
  }
  CVidEncoder enc_;
  std::vector<u8> outBuf_ = std::vector<u8>(VID_ENC_OUT_SIZE);
  TOutPutData out_{};
  std::vector<u8> stream_;
};

TEST_F(VidEncoderTest, PictureOfAnotherSizeIsScaledToTheEncodingSize) {
  enc_.SetUseHwEncoder(TRUE);  // no hardware here: falls back to the codec library
  TVideoEncParam p = Param(VID_PT_H264, 320, 180);
  ASSERT_EQ(0, enc_.SetVideoEncParam(&p));
  Picture big(640, 360, vptest::kGreen);
  // Only the first of the three 640x360 pictures forces a key frame.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, Encode(big, i == 0));
  EXPECT_EQ(em_Enc_VU, enc_.GetEncoderType());

  const std::string dir = vtest::TestTempDir();
  vtest::WriteFile(dir + "/s.h264", stream_.data(), stream_.size());
  // The decode must yield three raw 320x180 frames, 3 * 86400 = 259200 bytes, proving each 640x360
  // picture was scaled down.
  vtest::Shell("ffmpeg -v error -y -i " + dir + "/s.h264 -f rawvideo -pix_fmt yuv420p " + dir + "/s.yuv");
  const std::vector<u8> yuv = vtest::ReadFile(dir + "/s.yuv");
  ASSERT_EQ(3u * 320 * 180 * 3 / 2, yuv.size());
  EXPECT_TRUE(vptest::Near(vptest::MeanAt(yuv.data(), 320, 180, 40, 40, 240, 100), vptest::kGreen));
}

TEST_F(VidEncoderTest, OnlyChangedParametersReopenTheEncoder) {
  TVideoEncParam p = Param(VID_PT_H264, 320, 180);
  ASSERT_EQ(0, enc_.SetVideoEncParam(&p));
  Picture pic(320, 180, vptest::kRed);
  ASSERT_EQ(0, Encode(pic, FALSE));
  EXPECT_TRUE(out_.bKeyFrame);  // a new encoder starts with a key frame
  ASSERT_EQ(0, Encode(pic, FALSE));
  EXPECT_FALSE(out_.bKeyFrame);
  ASSERT_EQ(0, enc_.SetVideoEncParam(&p));  // identical: keeps the encoder
  ASSERT_EQ(0, Encode(pic, FALSE));
  EXPECT_FALSE(out_.bKeyFrame);
  ASSERT_EQ(0, Encode(pic, TRUE));  // a forced key frame on that very picture
  EXPECT_TRUE(out_.bKeyFrame);
  // A changed bit rate reopens the encoder, so the next picture is a key frame without being
  // forced.
  p.m_wBitRate = 256;
  ASSERT_EQ(0, enc_.SetVideoEncParam(&p));
  ASSERT_EQ(0, Encode(pic, FALSE));
  EXPECT_TRUE(out_.bKeyFrame);
}

TEST_F(VidEncoderTest, PictureThatIsNotI420IsRefused) {
  TVideoEncParam p = Param(VID_PT_H264, 320, 180);
  ASSERT_EQ(0, enc_.SetVideoEncParam(&p));
  Picture pic(320, 180, vptest::kRed);
  // Any nonzero dwCompression, like a zero width, makes the picture refused.
  pic.rec.dwCompression = 1;
  EXPECT_EQ(RT_ERR_GENERIC, Encode(pic, FALSE));
  pic.rec.dwCompression = 0;
  pic.rec.dwWidth = 0;
  EXPECT_EQ(RT_ERR_GENERIC, Encode(pic, FALSE));
}

}  // namespace

// A picture whose content changes with n (a moving bar), so the encoder has
// something to plan over.
void Paint(Picture& pic, u32 n) {
  const u32 w = pic.rec.dwWidth;
  const u32 h = pic.rec.dwHeight;
  std::memset(pic.buf.data(), 60, w * h);
  // Draws a 16-column bright bar whose left edge is (n * 7) % (w - 16), e.g. w = 320 and n = 50
  // gives 350 % 304 = 46; the chroma planes keep their colour.
  for (u32 y = 0; y < h; ++y) std::memset(pic.buf.data() + y * w + (n * 7) % (w - 16), 200, 16);
}

class VidEncoderLookAheadTest : public VidEncoderTest {
 protected:
  void SetUp() override {
    // The look-ahead of 10 is set before the parameters are applied.
    enc_.SetLookAhead(10);
    TVideoEncParam p = Param(VID_PT_H264, 320, 180);
    ASSERT_EQ(0, enc_.SetVideoEncParam(&p));
  }
  u16 Send(u32 n, BOOL32 bForce = FALSE) {
    Paint(pic_, n);
    // The stamp 1000 + n lets each picture handed out be matched to the one sent.
    TIn420Data in{&pic_.rec, bForce, 1000 + n};
    return enc_.SendPicture(&in);
  }
  // Takes every picture ready: time stamps and key flags in order.
  void ReceiveAll() {
    for (;;) {
      TOutPutData out{outBuf_.data(), 0, FALSE, 0};
      // Stops once ReceivePicture has nothing ready; every picture handed out must carry coded
      // bytes.
      if (!enc_.ReceivePicture(&out)) return;
      stamps_.push_back(out.dwPtsMs);
      keys_.push_back(out.bKeyFrame != FALSE);
      EXPECT_GT(out.dwOutSize, 0u);
    }
  }
  // Stamps for pictures from up to but not including to, e.g. (0, 3) gives 1000, 1001, 1002.
  std::vector<u32> Expected(u32 from, u32 to) const {
    std::vector<u32> v;
    for (u32 n = from; n < to; ++n) v.push_back(1000 + n);
    return v;
  }
  Picture pic_{320, 180, vptest::kRed};
  std::vector<u32> stamps_;
  std::vector<bool> keys_;
};

TEST_F(VidEncoderLookAheadTest, PicturesComeOutLaterInOrderWithTheirOwnTimeStampsAndTheDrainLosesNone) {
  for (u32 n = 0; n < 30; ++n) {
    ASSERT_EQ(0, Send(n, n == 0));
    ReceiveAll();
  }
  EXPECT_LT(stamps_.size(), 30u) << "the look-ahead holds pictures back";
  // Nothing is lost while pictures are held: those handed out plus those pending make all 30 sent.
  EXPECT_EQ(30u, stamps_.size() + enc_.PendingCount());
  ASSERT_EQ(0, enc_.Drain());
  ReceiveAll();
  EXPECT_EQ(0u, enc_.PendingCount());
  EXPECT_EQ(Expected(0, 30), stamps_);
  ASSERT_FALSE(keys_.empty());
  EXPECT_TRUE(keys_[0]);
}

TEST_F(VidEncoderLookAheadTest, ARestartCodesThePicturesNotHandedOutAgainFromAKeyFrame) {
  for (u32 n = 0; n < 25; ++n) {
    ASSERT_EQ(0, Send(n, n == 0));
    ReceiveAll();
  }
  const size_t before = stamps_.size();
  ASSERT_GT(enc_.PendingCount(), 0u);
  ASSERT_EQ(0, enc_.RestartAtKeyFrame());
  // What was held comes out at once: a new file need not wait for it.
  TOutPutData peek{outBuf_.data(), 0, FALSE, 0};
  // After the restart the next held picture is already coded as a key frame, and its stamp is 1000
  // plus the number handed out so far, the next in order.
  ASSERT_TRUE(enc_.PeekPicture(&peek));
  EXPECT_TRUE(peek.bKeyFrame);
  EXPECT_EQ(stamps_.size() + 1000, peek.dwPtsMs) << "the first picture not handed out yet";
  ReceiveAll();
  EXPECT_EQ(Expected(0, 25), stamps_);
  for (u32 n = 25; n < 40; ++n) {
    ASSERT_EQ(0, Send(n));
    ReceiveAll();
  }
  ASSERT_EQ(0, enc_.Drain());
  ReceiveAll();
  EXPECT_EQ(Expected(0, 40), stamps_);
  ASSERT_GT(keys_.size(), before);
  // The first picture handed out after the restart is a key frame.
  EXPECT_TRUE(keys_[before]);
}

TEST_F(VidEncoderLookAheadTest, ARestartWithNothingHeldForcesTheNextPicture) {
  ASSERT_EQ(0, Send(0, TRUE));
  ASSERT_EQ(0, enc_.Drain());
  ReceiveAll();
  ASSERT_EQ(1u, stamps_.size());
  ASSERT_EQ(0, enc_.RestartAtKeyFrame());
  for (u32 n = 1; n < 5; ++n) ASSERT_EQ(0, Send(n));
  ASSERT_EQ(0, enc_.Drain());
  ReceiveAll();
  ASSERT_EQ(5u, keys_.size());
  // With nothing held, the restart marks picture 1, the next one sent, as a key frame.
  EXPECT_TRUE(keys_[1]);
  EXPECT_EQ(Expected(0, 5), stamps_);
}

// A drain (at a restart or at the end) empties an encoder whose frame
// threads may finish nothing on a given flushing call while pictures are
// still inside it: the drain goes on until none is left. With the
// transfer's look-ahead, one or several threads, restarts after a few
// pictures each and the end after a few more, every picture comes out once
// and in order, and each restart's first picture is a key frame.
TEST_F(VidEncoderTest, RestartsAndTheDrainLoseNoPictureWithFrameThreads) {
  struct Case {
    u32 cpus;
    u32 pictures;  // the last restart is after picture 20
  };
  // Restarts after pictures 5 and 6 fall one picture apart, so one restart comes right after
  // another.
  const std::vector<u32> restartAfter = {2, 5, 6, 10, 17, 20};
  const u32 cpusBefore = g_dwProcessorNum.load();
  // One, two and four threads are set through g_dwProcessorNum; with two, the picture count runs
  // 21..28 so the end falls at each point between the last restarts.
  std::vector<Case> cases = {{1, 26}};
  for (u32 n = 21; n <= 28; ++n) cases.push_back({2, n});
  cases.push_back({4, 25});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cpus << " processors, " << c.pictures << " pictures");
    g_dwProcessorNum = c.cpus;
    CVidEncoder enc;
    enc.SetLookAhead(5);
    TVideoEncParam p = Param(VID_PT_H264, 640, 360, 2048);
    ASSERT_EQ(0, enc.SetVideoEncParam(&p));
    Picture pic(640, 360, vptest::kRed);
    std::vector<u32> stamps;
    size_t keyAt = 0;
    auto receiveAll = [&] {
      TOutPutData out{outBuf_.data(), 0, FALSE, 0};
      while (enc.ReceivePicture(&out)) {
        // keyAt is the index of the first picture handed out after the latest restart, which must
        // be a key frame.
        if (stamps.size() == keyAt) EXPECT_TRUE(out.bKeyFrame) << "picture " << out.dwPtsMs;
        stamps.push_back(out.dwPtsMs);
      }
    };
    for (u32 n = 0; n < c.pictures; ++n) {
      Paint(pic, n);
      TIn420Data in{&pic.rec, n == 0, n};
      ASSERT_EQ(0, enc.SendPicture(&in));
      receiveAll();
      if (std::find(restartAfter.begin(), restartAfter.end(), n) != restartAfter.end()) {
        keyAt = stamps.size();
        ASSERT_EQ(0, enc.RestartAtKeyFrame());
        receiveAll();
      }
    }
    ASSERT_EQ(0, enc.Drain());
    receiveAll();
    std::vector<u32> want(c.pictures);
    for (u32 n = 0; n < c.pictures; ++n) want[n] = n;
    EXPECT_EQ(want, stamps);
  }
  // Puts back the processor count read before the cases changed it.
  g_dwProcessorNum = cpusBefore;
}

namespace {

// A codec that hands out at most `handsOut` of the pictures it takes (the
// rest vanish inside it), holding back or not.
class LosingBackend : public IVidEncBackend {
 public:
  LosingBackend(bool holds, u32 handsOut) : m_holds(holds), m_handsOut(handsOut) {}
  u8 Type() const override { return em_Enc_VU; }
  BOOL32 Open(TVideoEncParam*) override { return TRUE; }
  void Close() override {}
  u16 Encode(u8*, TOutPutData* ptOut, BOOL32) override {
    ++m_taken;
    // A holding codec gives nothing from Encode; all its output comes from Flush.
    if (m_holds) return Out(ptOut, FALSE);
    // A codec that holds nothing gives a picture for each call until handsOut are given, then
    // nothing.
    return Out(ptOut, m_given < m_handsOut);
  }
  BOOL32 MayHoldBack() const override { return m_holds ? TRUE : FALSE; }
  // Each flush gives one more picture while fewer than min(taken, handsOut) have come out, so a
  // holding codec with handsOut 4 stops after 4 of 6.
  u16 Flush(TOutPutData* ptOut) override { return Out(ptOut, m_given < std::min(m_taken, m_handsOut)); }

 private:
  u16 Out(TOutPutData* ptOut, bool give) {
    ptOut->dwOutSize = give ? 4 : 0;
    // Only the first picture handed out is marked as a key frame.
    ptOut->bKeyFrame = give && m_given == 0;
    if (give) {
      std::memset(ptOut->pOutStreamData, 0, 4);
      ++m_given;
    }
    return RT_OK;
  }
  const bool m_holds;
  const u32 m_handsOut;
  u32 m_taken = 0;
  u32 m_given = 0;
};

TEST(VidEncoderLossTest, PicturesTheCodecNeverHandsOutAreReportedNotPassedOverAsDone) {
  struct Case {
    const char* what;
    bool holds;
    u32 handsOut;   // of the 6 pictures sent
    u32 sendFails;  // sends answered with a failure
    bool drainOk;
  } const kCases[] = {
      {"a holding codec that hands every picture out", true, 6, 0, true},
      {"a holding codec that loses two at the drain", true, 4, 0, false},
      {"a codec that holds nothing and gives nothing for two", false, 4, 2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LosingBackend backend(c.holds, c.handsOut);
    CVidEncoder enc;
    enc.UseBackendForTest(&backend);
    TVideoEncParam p = Param(VID_PT_H264, 64, 64);
    ASSERT_EQ(0, enc.SetVideoEncParam(&p));
    Picture pic(64, 64, vptest::kRed);
    u32 fails = 0;
    for (u32 n = 0; n < 6; ++n) {
      TIn420Data in{&pic.rec, n == 0, n};
      if (enc.SendPicture(&in) != RT_OK) ++fails;
    }
    EXPECT_EQ(c.sendFails, fails);
    EXPECT_EQ(c.drainOk, enc.Drain() == RT_OK);
    std::vector<u8> buf(VID_ENC_OUT_SIZE);
    TOutPutData out{buf.data(), 0, FALSE, 0};
    u32 received = 0;
    while (enc.ReceivePicture(&out)) ++received;
    EXPECT_EQ(c.handsOut, received);
    // Whatever was lost, no picture stays counted as pending.
    EXPECT_EQ(0u, enc.PendingCount());
  }
}

}  // namespace
