#include "video/VidWindowPools.h"

#include <new>

#include "base/CodecWrapperLog.h"
#include "recordtransfer/rt_results.h"

CVidWindowPools::CVidWindowPools() { m_cLock.SemCreate(); }

CVidWindowPools::~CVidWindowPools() { Clear(); }

CDataListExt* CVidWindowPools::Get(u32 dwWindow) {
  if (dwWindow >= VID_MAX_WINDOWS) return nullptr;
  CAutoLockCom cLock(&m_cLock);
  return m_apPools[dwWindow] ? &m_apPools[dwWindow]->cList : nullptr;
}

u32 CVidWindowPools::Count() {
  CAutoLockCom cLock(&m_cLock);
  return m_dwPoolNum;
}

u32 CVidWindowPools::Ensure(u32 dwWindows) {
  CAutoLockCom cLock(&m_cLock);
  for (u32 i = 0; i < dwWindows && i < VID_MAX_WINDOWS; ++i) {
    if (m_apPools[i]) continue;
    std::unique_ptr<TWindowPool> pPool(new (std::nothrow) TWindowPool);
    if (!pPool) {
      LOG_ERROR("[quit]>>> pDataTemp is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    for (u32 n = 0; n < VID_POOL_RECORDS; ++n) {
      pPool->atRec[n] = TVidDecOutData{};
      pPool->apBuf[n].reset(new (std::nothrow) u8[VID_BUF_SIZE]);
      if (!pPool->apBuf[n]) {
        LOG_ERROR("Memory allocation failed with operator \"new\". pointer ptVidDecOut[dwNum].pbyYuvBuf = NULL.\n");
        return RT_ERR_NO_OBJECT;
      }
      pPool->atRec[n].pbyYuvBuf = pPool->apBuf[n].get();
      pPool->cList.AddFreeNode(&pPool->atRec[n]);
    }
    m_apPools[i] = std::move(pPool);
    ++m_dwPoolNum;
  }
  return RT_OK;
}

void CVidWindowPools::Refill() {
  CAutoLockCom cLock(&m_cLock);
  for (auto& pPool : m_apPools) {
    if (!pPool) continue;
    pPool->cList.ClearAll();
    for (u32 n = 0; n < VID_POOL_RECORDS; ++n) pPool->cList.AddFreeNode(&pPool->atRec[n]);
  }
}

void CVidWindowPools::Clear() {
  CAutoLockCom cLock(&m_cLock);
  for (auto& pPool : m_apPools) pPool.reset();
  m_dwPoolNum = 0;
}
