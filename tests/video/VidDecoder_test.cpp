/*
 * Checks CVidDecoder by sending it encoded pictures from vptest::MakeStream through SetDecInData
 * and reading decoded records from a CVidPictureQueue that SetNextMode attaches as its output.
 * Decoding runs apart from the caller, so OutPool polls the queue with 1 ms sleeps and a bounded
 * number of tries. Each fixture test starts with decoder index 3 in decoding status and a
 * ten-record pool, and resets the global composition counter that Entry draws from. The cases
 * cover composition versus reference-only frames, lost frame ids, size changes, wrong declared
 * sizes, a full output pool and refused input.
 */
#include "video/VidDecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/Platform.h"
#include "recordtransfer/rt_results.h"
#include "video/VideoPathTestUtil.h"

namespace {

using vptest::Stream;

// An output queue like a window's of the decode manager.
struct OutPool {
  // Init must return 0; n sets how many records the queue holds, which the full-pool case shrinks
  // to 2 to make the decoder wait.
  explicit OutPool(u32 n) { EXPECT_EQ(0u, list.Init(n)); }
  // Waits (liveness guard only) until `count` pictures are published.
  bool WaitFull(u32 count) {
    // 20000 one-millisecond sleeps cap the wait near 20 seconds, so a stuck decoder fails the
    // assertion instead of hanging the run.
    for (int i = 0; i < 20000 && list.PublishedCount() < count; ++i) plat::SleepMs(1);
    return list.PublishedCount() >= count;
  }
  // Takes records as they come until `count` were seen (liveness guard only).
  std::vector<TVidDecOutData> Collect(u32 count) {
    std::vector<TVidDecOutData> out;
    // TakeAll runs again on each pass because records arrive while decoding goes on and each call
    // returns only the run that is ready in order.
    for (int i = 0; i < 20000 && out.size() < count; ++i) {
      for (auto& r : TakeAll()) out.push_back(r);
      if (out.size() < count) plat::SleepMs(1);
    }
    return out;
  }
  // The pictures published in order, up to the first missing number.
  std::vector<TVidDecOutData> TakeAll() {
    std::vector<TVidDecOutData> out;
    // The always-true predicate accepts every ready record; each is copied out before GiveBack
    // hands its slot back to the queue.
    while (auto* r = list.TakeNext([] { return true; })) {
      out.push_back(*r);
      list.GiveBack(r);
    }
    return out;
  }
  CVidPictureQueue list;
};

// Numbers of the pictures for composition, as the decode manager gives them.
u32 g_nextSeq = 0;

// Builds the input record for picture i of s. The time stamp is i * 40, so picture 3 must come
// back stamped 120. Only composition frames take a number from g_nextSeq, so numbers stay
// consecutive among them: in the reference-only case, picture 4 alone gets number 0.
TVidDecInData Entry(const Stream& s, size_t i, u32 dwFrameId, BOOL32 bForComp, BOOL32 bModeStart, u32 dwSsrc = 7) {
  TVidDecInData d{};
  d.dwWidth = s.dwWidth;
  d.dwHeight = s.dwHeight;
  d.dwPayloadType = s.dwPayloadType;
  d.pStreamData = const_cast<u8*>(s.pictures[i].data());
  d.dwSize = static_cast<u32>(s.pictures[i].size());
  d.dwTimeStamp = static_cast<u32>(i * 40);
  d.dwKeyFrame = s.IsKey(i) ? 1 : 0;
  d.dwSSRC = dwSsrc;
  d.dwFrameID = dwFrameId;
  d.dwForComposition = bForComp;
  d.dwModeStart = bModeStart;
  if (bForComp) d.dwCompSeq = g_nextSeq++;
  return d;
}

class VidDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
  void SetUp() override {
    // Restarts the composition numbering for the fresh queue each test builds.
    g_nextSeq = 0;
    // Index 3 given here is what the refused-status case later expects GetDecIndex to still
    // report.
    ASSERT_EQ(0u, dec_.InitialVidDecoder(3));
    ASSERT_EQ(0u, dec_.SetNextMode(&pool_.list, 3, emDecStatus_Decoding, TRUE));
  }
  OutPool pool_{10};
  CVidDecoder dec_;
};

TEST_F(VidDecoderTest, EveryFrameForCompositionGivesOnePictureOfItsStream) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  for (size_t i = 0; i < 8; ++i) {
    // Frame ids run 1..8 with no gap and only the first frame marks the mode start.
    TVidDecInData d = Entry(s, i, static_cast<u32>(i + 1), TRUE, i == 0);
    ASSERT_EQ(0u, dec_.SetDecInData(&d));
  }
  ASSERT_TRUE(pool_.WaitFull(8));
  const auto recs = pool_.TakeAll();
  ASSERT_EQ(8u, recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    // An I420 picture of 160x96 is 160 * 96 * 3 / 2 = 23040 bytes.
    EXPECT_EQ(160u * 96 * 3 / 2, recs[i].dwYuvSize);
    EXPECT_EQ(160u, recs[i].dwWidth);
    EXPECT_EQ(96u, recs[i].dwHeight);
    EXPECT_EQ(i * 40, recs[i].dwTimeStamp);
    EXPECT_TRUE(vptest::Near(vptest::MeanAt(recs[i].pbyYuvBuf, 160, 96, 8, 48, 140, 40), vptest::kRed));
  }
  EXPECT_EQ(em_Codec_VU, dec_.GetDecoderType());
}

TEST_F(VidDecoderTest, FramesNotForCompositionAreDecodedButGiveNoRecord) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  for (size_t i = 0; i < 5; ++i) {
    // Only picture 4 is for composition; pictures 0..3 still have to be decoded because it refers
    // back to them.
    TVidDecInData d = Entry(s, i, static_cast<u32>(i + 1), i == 4, i == 0);
    ASSERT_EQ(0u, dec_.SetDecInData(&d));
  }
  ASSERT_TRUE(pool_.WaitFull(1));
  // Gives any extra record time to appear, so the count of exactly one also proves the first four
  // frames gave none.
  plat::SleepMs(30);
  const auto recs = pool_.TakeAll();
  ASSERT_EQ(1u, recs.size());
  // The fifth picture decodes only if the four before it were decoded too.
  EXPECT_EQ(160u * 96 * 3 / 2, recs[0].dwYuvSize);
  EXPECT_EQ(0u, dec_.GetDecodeErrorCount());
}

TEST_F(VidDecoderTest, GapInFrameIdsRefusesNonKeyFramesUntilTheNextKeyFrame) {
  // The extra argument 10 is used so that picture 10 is the next key frame after the start.
  const Stream s = vptest::MakeStream("h264", vptest::kBlue, 160, 96, 25, 1, 10);
  // Frame 3 is lost: ids 4..10 (pictures 4..9) are non-key, picture 10 is key.
  std::vector<size_t> sent;
  for (size_t i = 0; i < 12; ++i) {
    // Picture 3 (frame id 4) is skipped, so ids jump from 3 to 5.
    if (i == 3) continue;
    TVidDecInData d = Entry(s, i, static_cast<u32>(i + 1), TRUE, i == 0);
    ASSERT_EQ(0u, dec_.SetDecInData(&d));
    sent.push_back(i);
  }
  // Every sent composition frame still yields a record, refused ones included, so 11 records are
  // awaited.
  const std::vector<TVidDecOutData> recs = pool_.Collect(static_cast<u32>(sent.size()));
  ASSERT_EQ(sent.size(), recs.size());
  for (size_t k = 0; k < sent.size(); ++k) {
    SCOPED_TRACE(sent[k]);
    // Pictures 0, 1, 2, 10 and 11 carry pixels; the six refused frames come back with an empty
    // record.
    const bool bPicture = sent[k] < 3 || sent[k] >= 10;
    EXPECT_EQ(bPicture ? 160u * 96 * 3 / 2 : 0u, recs[k].dwYuvSize);
  }
  // Refused frames are not decode failures.
  EXPECT_EQ(0u, dec_.GetDecodeErrorCount());
}

TEST_F(VidDecoderTest, SizeChangeRebuildsTheCodecAtTheNextKeyFrame) {
  const Stream a = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1, 10);
  const Stream b = vptest::MakeStream("h264", vptest::kGreen, 320, 192, 25, 1, 10);
  u32 id = 1;
  for (size_t i = 0; i < 4; ++i) {
    TVidDecInData d = Entry(a, i, id++, TRUE, i == 0);
    ASSERT_EQ(0u, dec_.SetDecInData(&d));
  }
  // The new size starts mid-GOP: pictures 5..9 wait for picture 10 (key).
  for (size_t i = 5; i < 12; ++i) {
    // Frame ids keep counting without a gap, so only the change to 320x192 makes pictures 5..9
    // wait for a key frame.
    TVidDecInData d = Entry(b, i, id++, TRUE, FALSE);
    ASSERT_EQ(0u, dec_.SetDecInData(&d));
  }
  const std::vector<TVidDecOutData> recs = pool_.Collect(11);
  ASSERT_EQ(11u, recs.size());
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(160u * 96 * 3 / 2, recs[k].dwYuvSize) << k;
  for (size_t k = 4; k < 9; ++k) EXPECT_EQ(0u, recs[k].dwYuvSize) << k;
  for (size_t k = 9; k < 11; ++k) {
    // 320 * 192 * 3 / 2 = 92160 bytes for the two pictures decoded at the new size.
    EXPECT_EQ(320u * 192 * 3 / 2, recs[k].dwYuvSize) << k;
    EXPECT_EQ(320u, recs[k].dwWidth);
  }
  EXPECT_TRUE(vptest::Near(vptest::MeanAt(recs[10].pbyYuvBuf, 320, 192, 16, 96, 280, 80), vptest::kGreen));
  // Each frame that waited for the key frame counts as a failure.
  EXPECT_EQ(5u, dec_.GetDecodeErrorCount());
}

TEST_F(VidDecoderTest, TheBitstreamsOwnSizeWinsOverAWrongDeclaredOne) {
  struct Case {
    u32 w, h;
  } const kCases[] = {{0, 0}, {1, 1}, {161, 97}, {65535, 65535}, {320, 192}};
  const Stream a = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1, 10);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // A decoder and pool per case keep one case's size from carrying into the next.
    CVidDecoder dec;
    OutPool pool{10};
    g_nextSeq = 0;
    ASSERT_EQ(0u, dec.InitialVidDecoder(3));
    ASSERT_EQ(0u, dec.SetNextMode(&pool.list, 3, emDecStatus_Decoding, TRUE));
    for (size_t i = 0; i < 4; ++i) {
      TVidDecInData d = Entry(a, i, static_cast<u32>(i + 1), TRUE, i == 0);
      d.dwWidth = c.w;
      d.dwHeight = c.h;
      ASSERT_EQ(0u, dec.SetDecInData(&d));
    }
    const std::vector<TVidDecOutData> recs = pool.Collect(4);
    ASSERT_EQ(4u, recs.size());
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(160u * 96 * 3 / 2, recs[k].dwYuvSize) << k;
      EXPECT_EQ(160u, recs[k].dwWidth);
      EXPECT_EQ(96u, recs[k].dwHeight);
    }
    EXPECT_TRUE(vptest::Near(vptest::MeanAt(recs[3].pbyYuvBuf, 160, 96, 16, 48, 120, 40), vptest::kRed));
    EXPECT_EQ(0u, dec.GetDecodeErrorCount());
  }
}

TEST_F(VidDecoderTest, FullOutputPoolHoldsTheDecoderBackWithoutLosingInput) {
  OutPool small(2);
  // Switching the output to the two-record pool leaves pool_ unused, which the final check
  // confirms.
  ASSERT_EQ(0u, dec_.SetNextMode(&small.list, 3, emDecStatus_Decoding, TRUE));
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  for (size_t i = 0; i < 6; ++i) {
    TVidDecInData d = Entry(s, i, static_cast<u32>(i + 1), TRUE, i == 0);
    ASSERT_EQ(0u, dec_.SetDecInData(&d));
  }
  u32 got = 0;
  while (got < 6) {
    ASSERT_TRUE(small.WaitFull(1));
    // Records are taken one at a time, so the decoder can only go on once a slot is given back;
    // stamps 0, 40, 80 and so on show none of the six was dropped or reordered.
    auto* r = small.list.TakeNext([] { return true; });
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(static_cast<u32>(got * 40), r->dwTimeStamp);
    EXPECT_NE(0u, r->dwYuvSize);
    small.list.GiveBack(r);
    ++got;
  }
  EXPECT_EQ(0u, pool_.list.PublishedCount());
}

TEST_F(VidDecoderTest, UnknownStatusIsRefused) {
  // Status 2 is refused and the index set in SetUp stays in force.
  EXPECT_EQ(RT_ERR_GENERIC, dec_.SetNextMode(&pool_.list, 3, 2, TRUE));
  EXPECT_EQ(3u, dec_.GetDecIndex());
}

TEST_F(VidDecoderTest, FrameLargerThanAnInputBufferIsRefused) {
  std::vector<u8> big(VID_BUF_SIZE + 1, 0);
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  TVidDecInData d = Entry(s, 0, 1, TRUE, TRUE);
  d.pStreamData = big.data();
  d.dwSize = static_cast<u32>(big.size());
  EXPECT_EQ(RT_ERR_GENERIC, dec_.SetDecInData(&d));
  // A null record is refused with its own code, and neither refused call leaves anything queued.
  EXPECT_EQ(RT_ERR_NO_OBJECT, dec_.SetDecInData(nullptr));
  EXPECT_EQ(0u, dec_.GetInputCount());
}

}  // namespace
