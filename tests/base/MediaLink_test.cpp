/*
 * Tests CMediaLink, a bounded queue that carries media buffers and event items downstream and a
 * separate stream of upstream events back. A table of scripts drives one link on one thread with
 * zero timeouts, so a full or empty link answers kTimedOut at once. Threaded tests cover Abort
 * waking blocked calls, per-buffer answers from the consumer, ordered transfer, and a CLinkWake
 * shared by two links. Statuses are compared through LinkStatusName so that failures print
 * readable names.
 */
#include "base/MediaLink.h"

#include "base/LinkWake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// One step of a script run on one thread: push a buffer (value = its time),
// push an event, pull (value = the expected time or event value), abort.
enum class Op { kPushBuf, kPushEos, kPushLayout, kPushNewFile, kPull, kAbort };

// nValue is the pushed buffer time or event value, or the expected one for a pull. eExpected is
// the status that the call must return.
struct Step {
  Op eOp;
  u32 nValue;
  LinkStatus eExpected;
  LinkItemKind eKind;  // for kPull: the kind expected
};

struct Case {
  const char* pchName;
  size_t nCapacity;
  std::vector<Step> vSteps;
};

constexpr LinkItemKind kBuf = LinkItemKind::kBuffer;

// Capacity counts every queued item, events included. In the second script the layout event takes
// the second slot, so the third buffer and the end-of-stream are both refused until a pull frees
// room. Once end-of-stream is queued, pushes return kEnded while the earlier items drain, then the
// marker comes out, then pulls return kEnded. After Abort, push and pull both report kAborted even
// with a buffer still queued.
const Case kCases[] = {
    {"ItemsComeOutInTheOrderTheyWentIn",
     8,
     {{Op::kPushBuf, 10, LinkStatus::kOk, kBuf},
      {Op::kPushLayout, 3, LinkStatus::kOk, kBuf},
      {Op::kPushBuf, 20, LinkStatus::kOk, kBuf},
      {Op::kPushNewFile, 1, LinkStatus::kOk, kBuf},
      {Op::kPushBuf, 30, LinkStatus::kOk, kBuf},
      {Op::kPull, 10, LinkStatus::kOk, kBuf},
      {Op::kPull, 3, LinkStatus::kOk, LinkItemKind::kLayoutChange},
      {Op::kPull, 20, LinkStatus::kOk, kBuf},
      {Op::kPull, 1, LinkStatus::kOk, LinkItemKind::kNewFile},
      {Op::kPull, 30, LinkStatus::kOk, kBuf},
      {Op::kPull, 0, LinkStatus::kTimedOut, kBuf}}},
    {"AFullLinkRefusesUntilAnItemIsTaken",
     2,
     {{Op::kPushBuf, 1, LinkStatus::kOk, kBuf},
      {Op::kPushLayout, 2, LinkStatus::kOk, kBuf},
      {Op::kPushBuf, 3, LinkStatus::kTimedOut, kBuf},
      {Op::kPushEos, 0, LinkStatus::kTimedOut, kBuf},
      {Op::kPull, 1, LinkStatus::kOk, kBuf},
      {Op::kPushBuf, 3, LinkStatus::kOk, kBuf},
      {Op::kPull, 2, LinkStatus::kOk, LinkItemKind::kLayoutChange},
      {Op::kPull, 3, LinkStatus::kOk, kBuf}}},
    {"EndOfStreamComesAfterTheDataAndClosesTheLink",
     4,
     {{Op::kPushBuf, 1, LinkStatus::kOk, kBuf},
      {Op::kPushBuf, 2, LinkStatus::kOk, kBuf},
      {Op::kPushEos, 0, LinkStatus::kOk, kBuf},
      {Op::kPushBuf, 3, LinkStatus::kEnded, kBuf},
      {Op::kPull, 1, LinkStatus::kOk, kBuf},
      {Op::kPull, 2, LinkStatus::kOk, kBuf},
      {Op::kPull, 0, LinkStatus::kOk, LinkItemKind::kEndOfStream},
      {Op::kPull, 0, LinkStatus::kEnded, kBuf}}},
    {"AnAbortedLinkPassesNothingMore",
     4,
     {{Op::kPushBuf, 1, LinkStatus::kOk, kBuf},
      {Op::kAbort, 0, LinkStatus::kAborted, kBuf},
      {Op::kPushBuf, 2, LinkStatus::kAborted, kBuf},
      {Op::kPull, 1, LinkStatus::kAborted, kBuf}}},
};

TEST(MediaLink, ScriptedPushesAndPullsGiveTheExpectedResults) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pchName);
    CMediaLink link("test", c.nCapacity);
    for (size_t i = 0; i < c.vSteps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.vSteps[i];
      switch (s.eOp) {
        case Op::kPushBuf: {
          TMediaBuffer tBuf;
          // The payload bytes and the time both carry nValue, so a pull can check that payload and
          // time came from the same push.
          tBuf.abyData.assign(3, static_cast<u8>(s.nValue));
          tBuf.nPtsMs = s.nValue;
          EXPECT_STREQ(LinkStatusName(s.eExpected), LinkStatusName(link.PushBuffer(std::move(tBuf), 0)));
          // A refused buffer stays with its producer.
          if (s.eExpected != LinkStatus::kOk) {
            // std::move only casts, so a size of 3 here shows that a refused PushBuffer did not
            // take the data.
            EXPECT_EQ(3u, tBuf.Size());
          }
          break;
        }
        case Op::kPushEos:
          EXPECT_STREQ(LinkStatusName(s.eExpected),
                       LinkStatusName(link.PushEvent(LinkItemKind::kEndOfStream, 0, 0)));
          break;
        case Op::kPushLayout:
          EXPECT_STREQ(LinkStatusName(s.eExpected),
                       LinkStatusName(link.PushEvent(LinkItemKind::kLayoutChange, s.nValue, 0)));
          break;
        case Op::kPushNewFile:
          EXPECT_STREQ(LinkStatusName(s.eExpected),
                       LinkStatusName(link.PushEvent(LinkItemKind::kNewFile, s.nValue, 0)));
          break;
        case Op::kPull: {
          TLinkItem tItem;
          const LinkStatus eStatus = link.Pull(&tItem, 0);
          EXPECT_STREQ(LinkStatusName(s.eExpected), LinkStatusName(eStatus));
          // A refused pull yields no item, so kind and payload are checked only on kOk.
          if (eStatus != LinkStatus::kOk) break;
          EXPECT_EQ(static_cast<int>(s.eKind), static_cast<int>(tItem.eKind));
          if (tItem.eKind == kBuf) {
            EXPECT_EQ(static_cast<s64>(s.nValue), tItem.tBuffer.nPtsMs);
            EXPECT_EQ(std::vector<u8>(3, static_cast<u8>(s.nValue)), tItem.tBuffer.abyData);
          } else if (tItem.eKind != LinkItemKind::kEndOfStream) {
            EXPECT_EQ(s.nValue, tItem.nValue);
          }
          break;
        }
        case Op::kAbort:
          link.Abort();
          EXPECT_TRUE(link.IsAborted());
          break;
      }
      // Checked after every step, refused pushes included, so no script may leave more items
      // queued than the capacity.
      EXPECT_LE(link.QueuedItems(), link.Capacity());
    }
  }
}

TEST(MediaLink, AResetLinkCarriesTheNextStream) {
  CMediaLink link("test", 2);
  ASSERT_EQ(LinkStatus::kOk, link.PushEvent(LinkItemKind::kEndOfStream, 0, 0));
  link.SendUpstream({LinkUpKind::kKeyFrameRequest, 1});
  TLinkItem tItem;
  ASSERT_EQ(LinkStatus::kOk, link.Pull(&tItem, 0));
  EXPECT_EQ(LinkStatus::kEnded, link.Pull(&tItem, 0));
  // Before Reset the link has ended and holds an unread upstream key-frame request. After Reset
  // that request is gone, an empty pull times out instead of reporting kEnded, and a new push is
  // accepted and delivered.
  link.Reset();
  TLinkUpEvent tEvent;
  EXPECT_FALSE(link.TakeUpstream(&tEvent));
  EXPECT_EQ(LinkStatus::kTimedOut, link.Pull(&tItem, 0));
  EXPECT_EQ(LinkStatus::kOk, link.PushEvent(LinkItemKind::kNewFile, 2, 0));
  ASSERT_EQ(LinkStatus::kOk, link.Pull(&tItem, 0));
  EXPECT_EQ(2u, tItem.nValue);
}

TEST(MediaLink, PeekLeavesTheItemForTheNextPull) {
  CMediaLink link("test", 2);
  TMediaBuffer tBuf;
  tBuf.nPtsMs = 40;
  ASSERT_EQ(LinkStatus::kOk, link.PushBuffer(std::move(tBuf), 0));
  const TLinkItem* ptFront = nullptr;
  // Peek gives a pointer to the front item without removing it, so QueuedItems stays 1 until Drop
  // removes it. On the empty link, Peek times out and Drop returns false.
  ASSERT_EQ(LinkStatus::kOk, link.Peek(&ptFront, 0));
  EXPECT_EQ(40, ptFront->tBuffer.nPtsMs);
  EXPECT_EQ(1u, link.QueuedItems());
  EXPECT_TRUE(link.Drop());
  EXPECT_EQ(LinkStatus::kTimedOut, link.Peek(&ptFront, 0));
  EXPECT_FALSE(link.Drop());
}

// Waits far longer than any test run: only the abort can end them.
constexpr u32 kForeverMs = 600000;

// Three calls block on different conditions: a pull on an empty link, a push on a capacity-1 link
// that already holds an item, and WaitUpstream with nothing sent. The aborts can run before any of
// these calls starts waiting, so the expectation covers an abort that is already in place as well
// as one that interrupts a wait.
TEST(MediaLink, AbortWakesEveryWaiter) {
  CMediaLink empty("empty", 1);
  CMediaLink full("full", 1);
  CMediaLink quiet("quiet", 1);
  ASSERT_EQ(LinkStatus::kOk, full.PushEvent(LinkItemKind::kLayoutChange, 1, 0));
  LinkStatus ePull = LinkStatus::kOk;
  LinkStatus ePush = LinkStatus::kOk;
  LinkStatus eUp = LinkStatus::kOk;
  std::thread consumer([&] {
    TLinkItem tItem;
    ePull = empty.Pull(&tItem, kForeverMs);
  });
  std::thread producer([&] { ePush = full.PushEvent(LinkItemKind::kLayoutChange, 2, kForeverMs); });
  std::thread answerWaiter([&] {
    TLinkUpEvent tEvent;
    eUp = quiet.WaitUpstream(&tEvent, kForeverMs);
  });
  empty.Abort();
  full.Abort();
  quiet.Abort();
  consumer.join();
  producer.join();
  answerWaiter.join();
  EXPECT_STREQ("aborted", LinkStatusName(ePull));
  EXPECT_STREQ("aborted", LinkStatusName(ePush));
  EXPECT_STREQ("aborted", LinkStatusName(eUp));
}

// A producer that needs the consumer's verdict on each buffer: a request
// for a buffer arrives before that buffer's answer.
TEST(MediaLink, AProducerWaitingForEachAnswerSeesTheRequestForThatBuffer) {
  // With capacity 1 and a wait for each answer, the producer and the consumer take turns, with one
  // buffer in flight at a time.
  constexpr int kBuffers = 50;
  CMediaLink link("test", 1);
  std::thread consumer([&] {
    for (;;) {
      TLinkItem tItem;
      if (link.Pull(&tItem, kForeverMs) != LinkStatus::kOk || tItem.eKind == LinkItemKind::kEndOfStream) return;
      const u32 nPts = static_cast<u32>(tItem.tBuffer.nPtsMs);
      // Each time that leaves remainder 6 when divided by 7 gets a key-frame request sent ahead of
      // its BufferDone. Below 50 these are 6, 13, 20, 27, 34, 41 and 48.
      if (nPts % 7 == 6) link.SendUpstream({LinkUpKind::kKeyFrameRequest, nPts});
      link.SendUpstream({LinkUpKind::kBufferDone, nPts});
    }
  });
  std::vector<u32> vRequestedAfter;
  for (int i = 0; i < kBuffers; ++i) {
    TMediaBuffer tBuf;
    tBuf.nPtsMs = i;
    ASSERT_EQ(LinkStatus::kOk, link.PushBuffer(std::move(tBuf), kForeverMs));
    TLinkUpEvent tEvent;
    // Key-frame requests that arrive while this buffer's BufferDone is awaited are recorded
    // against index i. The consumer sends each request ahead of the answer for the same buffer.
    do {
      ASSERT_EQ(LinkStatus::kOk, link.WaitUpstream(&tEvent, kForeverMs));
      if (tEvent.eKind == LinkUpKind::kKeyFrameRequest) vRequestedAfter.push_back(static_cast<u32>(i));
    } while (tEvent.eKind != LinkUpKind::kBufferDone);
    EXPECT_EQ(static_cast<u32>(i), tEvent.nValue);
  }
  ASSERT_EQ(LinkStatus::kOk, link.PushEvent(LinkItemKind::kEndOfStream, 0, kForeverMs));
  consumer.join();
  EXPECT_EQ((std::vector<u32>{6, 13, 20, 27, 34, 41, 48}), vRequestedAfter);
}

TEST(MediaLink, ABoundedLinkCarriesEveryBufferInOrderBetweenThreads) {
  constexpr int kBuffers = 500;
  CMediaLink link("test", 3);
  std::thread producer([&] {
    for (int i = 0; i < kBuffers; ++i) {
      TMediaBuffer tBuf;
      tBuf.nPtsMs = i;
      tBuf.bKey = (i % 10) == 0;
      ASSERT_EQ(LinkStatus::kOk, link.PushBuffer(std::move(tBuf), kForeverMs));
    }
    ASSERT_EQ(LinkStatus::kOk, link.PushEvent(LinkItemKind::kEndOfStream, 0, kForeverMs));
  });
  std::vector<s64> vPts;
  // Sampled before each pull while the producer may be pushing; no sample may exceed the capacity
  // of 3.
  size_t nMostQueued = 0;
  for (;;) {
    nMostQueued = std::max(nMostQueued, link.QueuedItems());
    TLinkItem tItem;
    ASSERT_EQ(LinkStatus::kOk, link.Pull(&tItem, kForeverMs));
    if (tItem.eKind == LinkItemKind::kEndOfStream) break;
    // The key flag set on every tenth buffer must arrive with that buffer.
    EXPECT_EQ(tItem.tBuffer.nPtsMs % 10 == 0, tItem.tBuffer.bKey);
    vPts.push_back(tItem.tBuffer.nPtsMs);
  }
  producer.join();
  ASSERT_EQ(static_cast<size_t>(kBuffers), vPts.size());
  for (int i = 0; i < kBuffers; ++i) EXPECT_EQ(i, vPts[i]);
  EXPECT_LE(nMostQueued, 3u);
}

TEST(MediaLink, KeyFrameRequestsTravelUpstreamInOrder) {
  CMediaLink link("test", 1);
  TLinkUpEvent tEvent;
  // TakeUpstream does not wait; it returns false when no upstream event is queued.
  EXPECT_FALSE(link.TakeUpstream(&tEvent));
  link.SendUpstream({LinkUpKind::kKeyFrameRequest, 1});
  link.SendUpstream({LinkUpKind::kKeyFrameRequest, 2});
  // Upstream requests pass even when the downstream side is full.
  ASSERT_EQ(LinkStatus::kOk, link.PushEvent(LinkItemKind::kLayoutChange, 1, 0));
  ASSERT_TRUE(link.TakeUpstream(&tEvent));
  EXPECT_EQ(LinkUpKind::kKeyFrameRequest, tEvent.eKind);
  EXPECT_EQ(1u, tEvent.nValue);
  ASSERT_TRUE(link.TakeUpstream(&tEvent));
  EXPECT_EQ(2u, tEvent.nValue);
  // Upstream events come out first-in first-out, and the queue is empty after both.
  EXPECT_FALSE(link.TakeUpstream(&tEvent));
  link.SendUpstream({LinkUpKind::kKeyFrameRequest, 3});
  link.Abort();
  // After Abort, the request queued just before it is not returned.
  EXPECT_FALSE(link.TakeUpstream(&tEvent));
}

}  // namespace

namespace {

TEST(MediaLink, AConsumerOfTwoLinksWakesForAnItemOnEither) {
  CLinkWake wake;
  CMediaLink first("first", 2);
  CMediaLink second("second", 2);
  // Both links signal the same CLinkWake, so the consumer waits once for an item on either link.
  first.SetConsumerWake(&wake);
  second.SetConsumerWake(&wake);
  for (CMediaLink* pcLink : {&second, &first}) {
    SCOPED_TRACE(pcLink->Name());
    // WaitAfter compares against the generation read here. With nothing pushed yet and a zero
    // timeout, it returns false at once.
    const u64 qwSeen = wake.Generation();
    EXPECT_FALSE(wake.WaitAfter(qwSeen, 0));
    // The push runs on another thread while the main thread waits, and it must move the shared
    // generation on to end the wait.
    std::thread producer([pcLink] { pcLink->PushEvent(LinkItemKind::kNewFile, 1, 0); });
    EXPECT_TRUE(wake.WaitAfter(qwSeen, kForeverMs));
    producer.join();
    TLinkItem tItem;
    EXPECT_EQ(LinkStatus::kOk, pcLink->Pull(&tItem, 0));
  }
  const u64 qwSeen = wake.Generation();
  // Aborting one link also wakes the consumer through the shared CLinkWake.
  second.Abort();
  EXPECT_TRUE(wake.WaitAfter(qwSeen, kForeverMs));
}

}  // namespace
