// CLinkWake: lets one consumer wait on several links at once. Each link the
// consumer reads notifies it when an item arrives or the link is aborted; the
// consumer notes the generation, looks at every link without waiting, and
// waits for a newer generation only when it found nothing.
//
// Threads: any number of notifiers, one waiter.
#ifndef RT_BASE_LINKWAKE_H
#define RT_BASE_LINKWAKE_H

#include <condition_variable>
#include <mutex>

#include "recordtransfer/rt_types.h"

class CLinkWake {
 public:
  void Notify();
  u64 Generation() const;
  // Waits up to nWaitMs for a notification after qwSeen. True when one came.
  bool WaitAfter(u64 qwSeen, u32 nWaitMs);

 private:
  mutable std::mutex m_lock;  // guards m_qwGeneration
  std::condition_variable m_cv;
  u64 m_qwGeneration = 0;
};

#endif  // RT_BASE_LINKWAKE_H
