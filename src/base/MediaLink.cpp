/*
 * One mutex guards both queues and the end and abort flags. Three condition variables let the
 * producer wait for room or an upstream event and the consumer wait for an item. Every wait ends
 * on its predicate, its timeout or Abort, and notifications go out after the lock is released. An
 * end-of-stream item closes the producer side when pushed and the consumer side once pulled or
 * dropped.
 */
#include "base/MediaLink.h"

#include <chrono>
#include <utility>

#include "base/LinkWake.h"

const char* LinkStatusName(LinkStatus eStatus) {
  switch (eStatus) {
    case LinkStatus::kOk:
      return "ok";
    case LinkStatus::kTimedOut:
      return "timed out";
    case LinkStatus::kAborted:
      return "aborted";
    case LinkStatus::kEnded:
      return "ended";
  }
  return "unknown";
}

// A capacity of 0 becomes 1 so the not-full predicate can ever be true.
CMediaLink::CMediaLink(const char* pchName, size_t nCapacity)
    : m_strName(pchName != nullptr ? pchName : "link"), m_nCapacity(nCapacity == 0 ? 1 : nCapacity) {}

LinkStatus CMediaLink::Push(TLinkItem&& tItem, u32 nWaitMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  // An abort or a pushed end also ends the wait, so a refusal is reported at once rather than
  // after nWaitMs. Abort is checked first, so an aborted link reports kAborted even after its end.
  auto bReady = [this] { return m_bAborted || m_bEosPushed || m_dqItems.size() < m_nCapacity; };
  if (!m_cvNotFull.wait_for(lock, std::chrono::milliseconds(nWaitMs), bReady)) return LinkStatus::kTimedOut;
  if (m_bAborted) return LinkStatus::kAborted;
  if (m_bEosPushed) return LinkStatus::kEnded;
  if (tItem.eKind == LinkItemKind::kEndOfStream) m_bEosPushed = true;
  m_dqItems.push_back(std::move(tItem));
  // Notifying after unlocking lets the woken consumer take the mutex without blocking; the
  // CLinkWake is told as well, for a consumer reading several links.
  lock.unlock();
  m_cvNotEmpty.notify_one();
  if (CLinkWake* pcWake = m_pcWake.load()) pcWake->Notify();
  return LinkStatus::kOk;
}

LinkStatus CMediaLink::PushBuffer(TMediaBuffer&& tBuffer, u32 nWaitMs) {
  TLinkItem tItem;
  tItem.eKind = LinkItemKind::kBuffer;
  tItem.tBuffer = std::move(tBuffer);
  // Push moves from tItem only on kOk, so on refusal tItem still holds the buffer and it is moved
  // back to the caller.
  const LinkStatus eStatus = Push(std::move(tItem), nWaitMs);
  // A refused buffer goes back to its producer untouched.
  if (eStatus != LinkStatus::kOk) tBuffer = std::move(tItem.tBuffer);
  return eStatus;
}

LinkStatus CMediaLink::PushEvent(LinkItemKind eKind, u32 nValue, u32 nWaitMs) {
  TLinkItem tItem;
  tItem.eKind = eKind;
  tItem.nValue = nValue;
  return Push(std::move(tItem), nWaitMs);
}

LinkStatus CMediaLink::WaitForItemLocked(std::unique_lock<std::mutex>& lock, u32 nWaitMs) {
  // m_bEosTaken makes a pull after the end return kEnded at once, because nothing can be queued
  // after the end.
  auto bReady = [this] { return m_bAborted || m_bEosTaken || !m_dqItems.empty(); };
  if (!m_cvNotEmpty.wait_for(lock, std::chrono::milliseconds(nWaitMs), bReady)) return LinkStatus::kTimedOut;
  if (m_bAborted) return LinkStatus::kAborted;
  if (m_dqItems.empty()) return LinkStatus::kEnded;
  return LinkStatus::kOk;
}

LinkStatus CMediaLink::Pull(TLinkItem* ptItem, u32 nWaitMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const LinkStatus eStatus = WaitForItemLocked(lock, nWaitMs);
  if (eStatus != LinkStatus::kOk) return eStatus;
  *ptItem = std::move(m_dqItems.front());
  m_dqItems.pop_front();
  if (ptItem->eKind == LinkItemKind::kEndOfStream) m_bEosTaken = true;
  lock.unlock();
  m_cvNotFull.notify_one();
  return LinkStatus::kOk;
}

LinkStatus CMediaLink::Peek(const TLinkItem** pptItem, u32 nWaitMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const LinkStatus eStatus = WaitForItemLocked(lock, nWaitMs);
  // The front element stays put while the producer appends: a deque keeps
  // references to its elements on push_back.
  if (eStatus == LinkStatus::kOk) *pptItem = &m_dqItems.front();
  return eStatus;
}

bool CMediaLink::Drop() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_dqItems.empty()) return false;
  // Dropping the end counts as taking it, so later pulls end kEnded.
  if (m_dqItems.front().eKind == LinkItemKind::kEndOfStream) m_bEosTaken = true;
  m_dqItems.pop_front();
  lock.unlock();
  m_cvNotFull.notify_one();
  return true;
}

void CMediaLink::SendUpstream(const TLinkUpEvent& tEvent) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Events sent after an abort are discarded; the upstream queue has no bound.
    if (m_bAborted) return;
    m_dqUp.push_back(tEvent);
  }
  m_cvUp.notify_one();
}

LinkStatus CMediaLink::WaitUpstream(TLinkUpEvent* ptEvent, u32 nWaitMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  auto bReady = [this] { return m_bAborted || !m_dqUp.empty(); };
  if (!m_cvUp.wait_for(lock, std::chrono::milliseconds(nWaitMs), bReady)) return LinkStatus::kTimedOut;
  if (m_bAborted) return LinkStatus::kAborted;
  *ptEvent = m_dqUp.front();
  m_dqUp.pop_front();
  return LinkStatus::kOk;
}

bool CMediaLink::TakeUpstream(TLinkUpEvent* ptEvent) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bAborted || m_dqUp.empty()) return false;
  *ptEvent = m_dqUp.front();
  m_dqUp.pop_front();
  return true;
}

void CMediaLink::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_dqItems.clear();
  m_dqUp.clear();
  m_bEosPushed = false;
  m_bEosTaken = false;
}

void CMediaLink::Abort() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bAborted = true;
  }
  m_cvNotFull.notify_all();
  m_cvNotEmpty.notify_all();
  m_cvUp.notify_all();
  if (CLinkWake* pcWake = m_pcWake.load()) pcWake->Notify();
}

bool CMediaLink::IsAborted() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bAborted;
}

size_t CMediaLink::QueuedItems() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_dqItems.size();
}
