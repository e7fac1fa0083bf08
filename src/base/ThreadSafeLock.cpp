/*
 * Records, for each nested acquisition, a "func@file:line" entry in a bounded holders text, and
 * logs that text when another thread has to wait. m_cs is the lock itself; m_csInfo guards only
 * the owner id and the holders text, so a waiting thread can read them while the holder keeps
 * m_cs. Acquire and Release must pair up on the same thread, since Release pops the newest entry.
 * The guard class and the THREAD_SAFE_LOCK macro make that pairing follow the scope.
 */
#include "base/ThreadSafeLock.h"

#include <cstdio>
#include <cstring>

#include "base/CodecWrapperLog.h"

namespace {
// Strips the directory from __FILE__ at the last backslash, else at the last slash, so
// "src/base/Foo.cpp" becomes "Foo.cpp"; null gives "".
const char* FileNamePart(const char* pchFile) {
  if (pchFile == nullptr) return "";
  const char* p = strrchr(pchFile, '\\');
  if (p == nullptr) p = strrchr(pchFile, '/');
  return p != nullptr ? p + 1 : pchFile;
}
}  // namespace

CThreadSafeLock::CThreadSafeLock() { m_achHolders[0] = 0; }

CThreadSafeLock::~CThreadSafeLock() {}

void CThreadSafeLock::Acquire(const char* pchFunc, const char* pchFile, int nLine) {
  char achEntry[256];
  snprintf(achEntry, sizeof(achEntry), "%s@%s:%d", pchFunc != nullptr ? pchFunc : "", FileNamePart(pchFile),
           nLine);
  // Only a failed try logs; when the try succeeds, nothing is printed.
  if (!m_cs.TryEnter()) {
    u32 dwOwner;
    char achHolders[kHoldersSize];
    // The owner and holders are copied under m_csInfo and logged after leaving it, so logging
    // never holds the info lock; the copy of m_dwHoldersLen + 1 bytes includes the terminator and
    // fits, as the length is kept below kHoldersSize.
    m_csInfo.Enter();
    dwOwner = m_dwOwner;
    memcpy(achHolders, m_achHolders, m_dwHoldersLen + 1);
    m_csInfo.Leave();
    LOG_INFO("waiting lock at %s(tid:0x%08X).\n", achEntry, plat::CurrentThreadId());
    LOG_INFO("lock hold by tid:0x%08X, %s\n", dwOwner, achHolders);
    m_cs.Enter();
  }
  m_csInfo.Enter();
  m_dwOwner = plat::CurrentThreadId();
  int n = snprintf(m_achHolders + m_dwHoldersLen, kHoldersSize - m_dwHoldersLen, "%s%s",
                   m_dwHoldersLen != 0 ? "; " : "", achEntry);
  if (n > 0) {
    m_dwHoldersLen += static_cast<u32>(n);
    // snprintf returns the length it would have written, so the stored length is clamped to the
    // last usable byte when the text is cut.
    if (m_dwHoldersLen > kHoldersSize - 1) m_dwHoldersLen = kHoldersSize - 1;
  }
  m_csInfo.Leave();
}

void CThreadSafeLock::Release() {
  m_csInfo.Enter();
  // A free lock has owner 0, so a Release from any thread while it is free is also ignored here.
  if (m_dwOwner != plat::CurrentThreadId()) {
    u32 dwOwner = m_dwOwner;
    m_csInfo.Leave();
    LOG_ERROR("release by tid:0x%08X of a lock held by tid:0x%08X ignored.\n", plat::CurrentThreadId(), dwOwner);
    return;
  }
  char* pchLast = strrchr(m_achHolders, ';');
  if (pchLast != nullptr) {
    *pchLast = 0;
    m_dwHoldersLen = static_cast<u32>(pchLast - m_achHolders);
  } else {
    m_dwOwner = 0;
    m_achHolders[0] = 0;
    m_dwHoldersLen = 0;
  }
  m_csInfo.Leave();
  m_cs.Leave();
}

u32 CThreadSafeLock::OwnerThreadId() const {
  m_csInfo.Enter();
  u32 dwOwner = m_dwOwner;
  m_csInfo.Leave();
  return dwOwner;
}

void CThreadSafeLock::HoldersText(char* pchBuf, u32 dwSize) const {
  if (pchBuf == nullptr || dwSize == 0) return;
  m_csInfo.Enter();
  snprintf(pchBuf, dwSize, "%s", m_achHolders);
  m_csInfo.Leave();
}
