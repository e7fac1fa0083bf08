// CMediaLink: a bounded queue joining two stages. Downstream it carries timed
// buffers and in-band events in the order they were pushed (a layout change,
// a new output file, the end of the stream); upstream it carries requests
// (a key frame) from the consumer back to the producer.
//
// Threads: one producer thread pushes, one consumer thread pulls; any thread
// may abort. Every wait is a condition-variable wait bounded by its caller's
// wait time and ended at once by Abort().
#ifndef RT_BASE_MEDIALINK_H
#define RT_BASE_MEDIALINK_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "base/MediaBuffer.h"

class CLinkWake;

enum class LinkItemKind : u8 {
  kBuffer,        // tBuffer holds the media
  kLayoutChange,  // nValue: the new layout mode; applies to buffers after it
  kNewFile,       // nValue: the number of the output file that starts here
  kEndOfStream,   // nothing follows; pushes after it are refused
};

struct TLinkItem {
  LinkItemKind eKind = LinkItemKind::kBuffer;
  TMediaBuffer tBuffer;
  u32 nValue = 0;
};

enum class LinkUpKind : u8 {
  kKeyFrameRequest,  // nValue: the output file the key frame should open
  // The consumer is done with the oldest buffer not answered yet; sent for
  // every buffer to a producer whose next buffer depends on the consumer's
  // verdict on this one (any request for it comes before this answer).
  kBufferDone,
};

struct TLinkUpEvent {
  LinkUpKind eKind = LinkUpKind::kKeyFrameRequest;
  u32 nValue = 0;
};

enum class LinkStatus : u8 {
  kOk,
  kTimedOut,  // the wait time passed: full on push, empty on pull
  kAborted,   // the link was aborted; nothing more will pass
  kEnded,     // push after the end of the stream, or pull after it was taken
};

const char* LinkStatusName(LinkStatus eStatus);

class CMediaLink {
 public:
  // pchName: for log lines (a literal). nCapacity: the most items (buffers and
  // events) queued downstream at once, at least 1.
  CMediaLink(const char* pchName, size_t nCapacity);
  CMediaLink(const CMediaLink&) = delete;
  CMediaLink& operator=(const CMediaLink&) = delete;

  // Producer side. Queues tItem, waiting up to nWaitMs while the link is
  // full. kOk (tItem moved from); kTimedOut (tItem untouched); kAborted;
  // kEnded after an end of stream was pushed.
  LinkStatus Push(TLinkItem&& tItem, u32 nWaitMs);
  LinkStatus PushBuffer(TMediaBuffer&& tBuffer, u32 nWaitMs);
  LinkStatus PushEvent(LinkItemKind eKind, u32 nValue, u32 nWaitMs);

  // Consumer side. Takes the oldest item into *ptItem, waiting up to nWaitMs
  // while the link is empty. kOk; kTimedOut; kAborted; kEnded once the end of
  // the stream has been taken.
  LinkStatus Pull(TLinkItem* ptItem, u32 nWaitMs);
  // As Pull, but leaves the item queued: *pptItem points at it until the
  // consumer's next Pull or Drop.
  LinkStatus Peek(const TLinkItem** pptItem, u32 nWaitMs);
  // Removes the oldest item (after a Peek). False when empty.
  bool Drop();

  // Consumer side, upstream: never waits, never refused while not aborted.
  void SendUpstream(const TLinkUpEvent& tEvent);
  // Producer side: takes the oldest upstream event without waiting.
  bool TakeUpstream(TLinkUpEvent* ptEvent);
  // As TakeUpstream, waiting up to nWaitMs for one. kOk; kTimedOut; kAborted.
  LinkStatus WaitUpstream(TLinkUpEvent* ptEvent, u32 nWaitMs);

  // Also wakes pcWake (borrowed, outlives the link; null: none) on every
  // item pushed and on an abort: for a consumer reading several links. Set
  // before the producer starts.
  void SetConsumerWake(CLinkWake* pcWake) { m_pcWake.store(pcWake); }

  // Empties the link for the next stream (items, requests, the end of the
  // stream); an abort stays. Only while neither side uses the link.
  void Reset();

  // Wakes every waiter on both sides; from then on every call ends kAborted.
  void Abort();
  bool IsAborted() const;
  size_t QueuedItems() const;
  size_t Capacity() const { return m_nCapacity; }
  const char* Name() const { return m_strName.c_str(); }

 private:
  LinkStatus WaitForItemLocked(std::unique_lock<std::mutex>& lock, u32 nWaitMs);

  const std::string m_strName;
  const size_t m_nCapacity;
  mutable std::mutex m_lock;  // guards every member below
  std::condition_variable m_cvNotFull;   // producer waits here
  std::condition_variable m_cvNotEmpty;  // consumer waits here
  std::condition_variable m_cvUp;        // producer waits here for an upstream event
  std::deque<TLinkItem> m_dqItems;
  std::deque<TLinkUpEvent> m_dqUp;
  bool m_bEosPushed = false;
  bool m_bEosTaken = false;
  bool m_bAborted = false;
  // Set again by each transfer while the last one's producer may still
  // push its end: atomic.
  std::atomic<CLinkWake*> m_pcWake{nullptr};
};

#endif  // RT_BASE_MEDIALINK_H
