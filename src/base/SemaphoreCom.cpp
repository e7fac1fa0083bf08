/*
 * Wraps a re-entrant lock that is made lazily. SemCreate makes it once; Take, Give and the
 * CAutoLockCom guard enter and leave it. Until it exists, each of them only logs, returns FALSE,
 * or does nothing.
 */
#include "base/SemaphoreCom.h"

#include <new>

#include "base/CodecWrapperLog.h"

CSemaphoreCom::CSemaphoreCom() {}

CSemaphoreCom::~CSemaphoreCom() { SemDelete(); }

void CSemaphoreCom::SemCreate(u32, u32) {
  if (!m_hSem) m_hSem.reset(new (std::nothrow) plat::CriticalSection());
}

void CSemaphoreCom::SemDelete() { m_hSem.reset(); }

BOOL32 CSemaphoreCom::Take(u32) {
  if (!m_hSem) {
    LOG_ERROR("SEMAPHORE_HANDLE m_hSem = NULL\n");
    return FALSE;
  }
  m_hSem->Enter();
  return TRUE;
}

void CSemaphoreCom::Give() {
  if (!m_hSem) {
    LOG_ERROR("SEMAPHORE_HANDLE m_hSem = NULL\n");
    return;
  }
  m_hSem->Leave();
}

// The guard keeps the raw lock pointer, so SemDelete must not run while a guard is alive.
CAutoLockCom::CAutoLockCom(CSemaphoreCom* pcSem, u32)
    : m_hSem(pcSem != nullptr ? pcSem->Handle() : nullptr) {
  if (m_hSem != nullptr) m_hSem->Enter();
}

CAutoLockCom::~CAutoLockCom() {
  if (m_hSem != nullptr) m_hSem->Leave();
}
