// CThreadSafeLock: a re-entrant lock that remembers who holds it
// ("func@file:line" per nested acquisition) and logs the holders when
// another thread has to wait for it.
#ifndef RT_BASE_THREADSAFELOCK_H
#define RT_BASE_THREADSAFELOCK_H

#include "base/Platform.h"
#include "recordtransfer/rt_types.h"

class CThreadSafeLock {
 public:
  CThreadSafeLock();
  ~CThreadSafeLock();
  CThreadSafeLock(const CThreadSafeLock&) = delete;
  CThreadSafeLock& operator=(const CThreadSafeLock&) = delete;

  void Acquire(const char* pchFunc, const char* pchFile, int nLine);
  void Release();

  // Thread id of the holder (0 when free) and the holders text; for
  // diagnostics and tests.
  u32 OwnerThreadId() const;
  void HoldersText(char* pchBuf, u32 dwSize) const;

 private:
  static constexpr u32 kHoldersSize = 1024;

  plat::CriticalSection m_cs;
  // Guards m_dwOwner and the holders text, which waiting threads read
  // while the holder changes them.
  mutable plat::CriticalSection m_csInfo;
  u32 m_dwOwner = 0;
  char m_achHolders[kHoldersSize];
  u32 m_dwHoldersLen = 0;
};

// Holds a CThreadSafeLock for the scope; records the caller's place.
class CThreadSafeLockGuard {
 public:
  CThreadSafeLockGuard(CThreadSafeLock& lock, const char* pchFunc, const char* pchFile, int nLine)
      : m_lock(lock) {
    m_lock.Acquire(pchFunc, pchFile, nLine);
  }
  ~CThreadSafeLockGuard() { m_lock.Release(); }
  CThreadSafeLockGuard(const CThreadSafeLockGuard&) = delete;
  CThreadSafeLockGuard& operator=(const CThreadSafeLockGuard&) = delete;

 private:
  CThreadSafeLock& m_lock;
};

#define RT_SAFE_LOCK_CAT2(a, b) a##b
#define RT_SAFE_LOCK_CAT(a, b) RT_SAFE_LOCK_CAT2(a, b)
// THREAD_SAFE_LOCK(lock); holds `lock` until the end of the scope.
#define THREAD_SAFE_LOCK(lock) \
  CThreadSafeLockGuard RT_SAFE_LOCK_CAT(rt_safe_lock_, __LINE__)((lock), __func__, __FILE__, __LINE__)

#endif  // RT_BASE_THREADSAFELOCK_H
