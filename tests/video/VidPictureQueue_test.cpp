/*
 * Drives CVidPictureQueue as decoders and the compositor use it: a decoder gets a record for
 * picture number seq from Acquire, fills it and Publishes it under that number, while the
 * compositor takes pictures with TakeNext in number order and returns each with GiveBack. The
 * tests cover out-of-order publishing, gaps, how far ahead Acquire lets a decoder run, Restart,
 * and the smallest record count Init accepts.
 */
#include "video/VidPictureQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordtransfer/rt_results.h"

namespace {

// Gives up at once: Acquire and TakeNext only answer what is possible now.
const CVidPictureQueue::StopTest kNow = [] { return true; };

TEST(VidPictureQueue, PicturesLeaveInTheirWindowsOrderWhateverOrderDecodersPublishIn) {
  struct Case {
    const char* name;
    std::vector<u32> publishOrder;
  } const kCases[] = {
      {"in order", {0, 1, 2, 3}},
      {"the new stream's decoder first", {2, 3, 0, 1}},
      {"reversed", {3, 2, 1, 0}},
      {"interleaved", {1, 0, 3, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CVidPictureQueue q;
    ASSERT_EQ(u32{RT_OK}, q.Init(5));
    for (u32 seq : c.publishOrder) {
      TVidDecOutData* r = q.Acquire(seq, kNow);
      ASSERT_NE(nullptr, r) << seq;
      // Stamping each record with 1000 + seq lets the take loop check by value that picture k left
      // k-th, whatever the publish order.
      r->dwTimeStamp = 1000 + seq;
      q.Publish(r, seq);
    }
    for (u32 k = 0; k < 4; ++k) {
      TVidDecOutData* r = q.TakeNext(kNow);
      ASSERT_NE(nullptr, r) << k;
      EXPECT_EQ(1000 + k, r->dwTimeStamp);
      q.GiveBack(r);
    }
    EXPECT_EQ(nullptr, q.TakeNext(kNow));
  }
}

TEST(VidPictureQueue, NothingLeavesWhileAnEarlierPictureIsMissing) {
  CVidPictureQueue q;
  ASSERT_EQ(u32{RT_OK}, q.Init(4));
  TVidDecOutData* r1 = q.Acquire(1, kNow);
  ASSERT_NE(nullptr, r1);
  q.Publish(r1, 1);
  // Picture 1 is published but 0 is not, so TakeNext waits on the gap instead of skipping it.
  EXPECT_EQ(nullptr, q.TakeNext(kNow));
  TVidDecOutData* r0 = q.Acquire(0, kNow);
  ASSERT_NE(nullptr, r0);
  q.Publish(r0, 0);
  EXPECT_EQ(r0, q.TakeNext(kNow));
  EXPECT_EQ(r1, q.TakeNext(kNow));
}

TEST(VidPictureQueue, ADecoderRunningAheadWaitsSoTheNextPictureAlwaysGetsARecord) {
  // Four records: one for the picture the compositor holds, so numbers up
  // to three ahead of the next one get a record.
  struct Case {
    u32 taken;  // pictures the compositor took (it holds the last)
    u32 seq;
    bool granted;
  } const kCases[] = {
      {0, 0, true}, {0, 2, true}, {0, 3, false}, {0, 7, false},
      {1, 3, true}, {1, 4, false}, {2, 4, true}, {2, 5, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("taken " + std::to_string(c.taken) + ", picture " + std::to_string(c.seq));
    CVidPictureQueue q;
    ASSERT_EQ(u32{RT_OK}, q.Init(4));
    TVidDecOutData* held = nullptr;
    for (u32 s = 0; s < c.taken; ++s) {
      TVidDecOutData* r = q.Acquire(s, kNow);
      ASSERT_NE(nullptr, r);
      q.Publish(r, s);
      TVidDecOutData* t = q.TakeNext(kNow);
      ASSERT_EQ(r, t);
      // Giving back the previously held record before keeping the new one leaves exactly one
      // record with the compositor; on the first pass held is still nullptr.
      q.GiveBack(held);
      held = t;
    }
    // Worked case with four records: after one picture is taken the next number is 1 and one
    // record is held, so numbers 1..3 fit in the other three; 3 is granted and 4 refused.
    EXPECT_EQ(c.granted, q.Acquire(c.seq, kNow) != nullptr);
  }
}

TEST(VidPictureQueue, RestartFreesEveryRecordAndNumbersFromZero) {
  CVidPictureQueue q;
  ASSERT_EQ(u32{RT_OK}, q.Init(3));
  for (u32 s = 0; s < 2; ++s) q.Publish(q.Acquire(s, kNow), s);
  ASSERT_NE(nullptr, q.TakeNext(kNow));
  q.Restart();
  EXPECT_EQ(0u, q.NextSeq());
  EXPECT_EQ(0u, q.PublishedCount());
  // All three records are free again: numbers 0 and 1 each get one.
  TVidDecOutData* a = q.Acquire(0, kNow);
  TVidDecOutData* b = q.Acquire(1, kNow);
  EXPECT_NE(nullptr, a);
  EXPECT_NE(nullptr, b);
  EXPECT_NE(a, b);
}

TEST(VidPictureQueue, FewerThanTwoRecordsAreRefused) {
  CVidPictureQueue q;
  EXPECT_EQ(u32{RT_ERR_GENERIC}, q.Init(1));
  EXPECT_EQ(u32{RT_OK}, q.Init(2));
}

}  // namespace
