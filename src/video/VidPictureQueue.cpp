#include "video/VidPictureQueue.h"

#include <chrono>
#include <new>

#include "base/CodecWrapperLog.h"
#include "recordtransfer/rt_results.h"

u32 CVidPictureQueue::Init(u32 dwRecords) {
  if (dwRecords < 2) return RT_ERR_GENERIC;
  std::lock_guard<std::mutex> lock(m_mtx);
  m_atRec.assign(dwRecords, TVidDecOutData{});
  m_apBuf.clear();
  for (u32 i = 0; i < dwRecords; ++i) {
    m_apBuf.emplace_back(new (std::nothrow) u8[VID_BUF_SIZE]);
    if (!m_apBuf.back()) {
      LOG_ERROR("[Rec]No memory for the picture records of a window.\n");
      m_atRec.clear();
      m_apBuf.clear();
      return RT_ERR_NO_OBJECT;
    }
    m_atRec[i].pbyYuvBuf = m_apBuf.back().get();
  }
  m_vecFree.clear();
  for (auto& tRec : m_atRec) m_vecFree.push_back(&tRec);
  m_mapPublished.clear();
  m_dwNext = 0;
  return RT_OK;
}

bool CVidPictureQueue::MayAcquireLocked(u32 dwSeq) const {
  // One record is left for the picture the compositor holds on to.
  const u32 dwAhead = dwSeq - m_dwNext;
  return !m_vecFree.empty() && dwAhead + 1 < static_cast<u32>(m_atRec.size());
}

TVidDecOutData* CVidPictureQueue::Acquire(u32 dwSeq, const StopTest& fnStop) {
  std::unique_lock<std::mutex> lock(m_mtx);
  while (!MayAcquireLocked(dwSeq)) {
    if (fnStop && fnStop()) return nullptr;
    m_cv.wait_for(lock, std::chrono::milliseconds(kStopCheckMs));
  }
  TVidDecOutData* ptRec = m_vecFree.back();
  m_vecFree.pop_back();
  return ptRec;
}

void CVidPictureQueue::Publish(TVidDecOutData* ptRec, u32 dwSeq) {
  // Woken under the lock: a consumer that sees the picture may end and
  // destroy the queue before an unlocked wake would run.
  std::lock_guard<std::mutex> lock(m_mtx);
  m_mapPublished[dwSeq] = ptRec;
  m_cv.notify_all();
}

TVidDecOutData* CVidPictureQueue::TakeNext(const StopTest& fnStop) {
  std::unique_lock<std::mutex> lock(m_mtx);
  for (;;) {
    auto it = m_mapPublished.find(m_dwNext);
    if (it != m_mapPublished.end()) {
      TVidDecOutData* ptRec = it->second;
      m_mapPublished.erase(it);
      ++m_dwNext;
      lock.unlock();
      m_cv.notify_all();  // a decoder may now be far enough ahead
      return ptRec;
    }
    if (fnStop && fnStop()) return nullptr;
    m_cv.wait_for(lock, std::chrono::milliseconds(kStopCheckMs));
  }
}

void CVidPictureQueue::GiveBack(TVidDecOutData* ptRec) {
  if (ptRec == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_vecFree.push_back(ptRec);
  }
  m_cv.notify_all();
}

void CVidPictureQueue::Wake() {
  // Taken and dropped so a waiter between its stop test and its wait hears it.
  { std::lock_guard<std::mutex> lock(m_mtx); }
  m_cv.notify_all();
}

void CVidPictureQueue::Restart() {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_vecFree.clear();
    for (auto& tRec : m_atRec) m_vecFree.push_back(&tRec);
    m_mapPublished.clear();
    m_dwNext = 0;
  }
  m_cv.notify_all();
}

u32 CVidPictureQueue::PublishedCount() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return static_cast<u32>(m_mapPublished.size());
}

u32 CVidPictureQueue::NextSeq() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_dwNext;
}
