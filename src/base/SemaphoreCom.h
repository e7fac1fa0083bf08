// CSemaphoreCom: a lock object that is always a re-entrant mutual-exclusion
// lock (the creation arguments select nothing). CAutoLockCom holds one for
// the duration of a block.
#ifndef RT_BASE_SEMAPHORECOM_H
#define RT_BASE_SEMAPHORECOM_H

#include <memory>

#include "base/Platform.h"
#include "recordtransfer/rt_types.h"

#define SEM_WAIT_FOREVER 0xFFFFFFFFu

class CSemaphoreCom {
 public:
  CSemaphoreCom();
  ~CSemaphoreCom();
  CSemaphoreCom(const CSemaphoreCom&) = delete;
  CSemaphoreCom& operator=(const CSemaphoreCom&) = delete;

  // Creates the lock if it does not exist yet. Not thread-safe: create
  // before the object is shared.
  void SemCreate(u32 dwInitial = 1, u32 dwMax = 1);
  // Destroys the lock; must not be held or used concurrently.
  void SemDelete();
  // Enters the lock (no time-out; re-entrant). 0 when never created.
  BOOL32 Take(u32 dwTimeout = SEM_WAIT_FOREVER);
  void Give();

  // The lock itself; null until created.
  plat::CriticalSection* Handle() const { return m_hSem.get(); }

 private:
  std::unique_ptr<plat::CriticalSection> m_hSem;
};

// Scoped guard; does nothing when the lock was never created.
class CAutoLockCom {
 public:
  explicit CAutoLockCom(CSemaphoreCom* pcSem, u32 dwTimeout = SEM_WAIT_FOREVER);
  ~CAutoLockCom();
  CAutoLockCom(const CAutoLockCom&) = delete;
  CAutoLockCom& operator=(const CAutoLockCom&) = delete;

 private:
  plat::CriticalSection* m_hSem;
};

#endif  // RT_BASE_SEMAPHORECOM_H
