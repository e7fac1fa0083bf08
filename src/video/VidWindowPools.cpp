/*
 * Holds a fixed table of per-window picture queues behind one lock, creating them on demand and
 * restarting, waking or deleting them all together.
 */
#include "video/VidWindowPools.h"

#include <new>

#include "base/CodecWrapperLog.h"
#include "recordtransfer/rt_results.h"

CVidWindowPools::CVidWindowPools() { m_cLock.SemCreate(); }

CVidWindowPools::~CVidWindowPools() { Clear(); }

CVidPictureQueue* CVidWindowPools::Get(u32 dwWindow) {
  // Checked before locking; the table has VID_MAX_WINDOWS slots.
  if (dwWindow >= VID_MAX_WINDOWS) return nullptr;
  CAutoLockCom cLock(&m_cLock);
  return m_apPools[dwWindow].get();
}

u32 CVidWindowPools::Count() {
  CAutoLockCom cLock(&m_cLock);
  return m_dwPoolNum;
}

u32 CVidWindowPools::Ensure(u32 dwWindows) {
  CAutoLockCom cLock(&m_cLock);
  for (u32 i = 0; i < dwWindows && i < VID_MAX_WINDOWS; ++i) {
    if (m_apPools[i]) continue;
    std::unique_ptr<CVidPictureQueue> pPool(new (std::nothrow) CVidPictureQueue);
    if (!pPool) {
      LOG_ERROR("[quit]>>> pDataTemp is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    const u32 r = pPool->Init(VID_POOL_RECORDS);
    // A failed Init drops this queue but keeps those created before it, so Count can fall short of
    // dwWindows.
    if (r != RT_OK) return r;
    m_apPools[i] = std::move(pPool);
    ++m_dwPoolNum;
  }
  return RT_OK;
}

void CVidWindowPools::Refill() {
  CAutoLockCom cLock(&m_cLock);
  for (auto& pPool : m_apPools) {
    if (pPool) pPool->Restart();
  }
}

void CVidWindowPools::WakeAll() {
  CAutoLockCom cLock(&m_cLock);
  for (auto& pPool : m_apPools) {
    if (pPool) pPool->Wake();
  }
}

void CVidWindowPools::Clear() {
  CAutoLockCom cLock(&m_cLock);
  // Queues are destroyed under the table lock; Get afterwards returns null.
  for (auto& pPool : m_apPools) pPool.reset();
  m_dwPoolNum = 0;
}
