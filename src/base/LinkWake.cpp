/*
 * Notify bumps a generation counter under the mutex, and the waiter compares it with the value it
 * noted, so a Notify landing between Generation() and WaitAfter is never lost.
 */
#include "base/LinkWake.h"

#include <chrono>

void CLinkWake::Notify() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_qwGeneration;
  }
  m_cv.notify_all();
}

u64 CLinkWake::Generation() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_qwGeneration;
}

bool CLinkWake::WaitAfter(u64 qwSeen, u32 nWaitMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_cv.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] { return m_qwGeneration != qwSeen; });
}
