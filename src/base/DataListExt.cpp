/*
 * Keeps the buffer pool as two CMediaListCom lists under one pool semaphore, so each take or
 * give-back is a single locked step. After every change the atomic counts copy the list's own
 * count, so they can be polled without the lock.
 */
#include "base/DataListExt.h"

CDataListExt::CDataListExt() { m_cLock.SemCreate(1, 1); }

CDataListExt::~CDataListExt() {
  ClearAll();
  m_cLock.SemDelete();
}

// The free list is tried first. Only when it is empty and bForce is set is the oldest full buffer
// taken back, so a producer that must not stall overwrites waiting data instead.
void* CDataListExt::GetFreeNode(BOOL32 bForce) {
  CAutoLockCom cLock(&m_cLock);
  void* pData = m_cFreeList.GetDataByIndex(0);
  if (pData != nullptr) {
    m_cFreeList.RemoveData(pData);
    m_dwFreeCount = m_cFreeList.GetCount();
    return pData;
  }
  if (!bForce) return nullptr;
  pData = m_cFullList.GetDataByIndex(0);
  if (pData != nullptr) {
    m_cFullList.RemoveData(pData);
    m_dwFullCount = m_cFullList.GetCount();
  }
  return pData;
}

void CDataListExt::AddFreeNode(void* pData) {
  if (pData == nullptr) return;
  CAutoLockCom cLock(&m_cLock);
  m_cFreeList.AddDataTail(pData);
  m_dwFreeCount = m_cFreeList.GetCount();
}

void* CDataListExt::GetFullNode() {
  CAutoLockCom cLock(&m_cLock);
  void* pData = m_cFullList.GetDataByIndex(0);
  if (pData != nullptr) {
    m_cFullList.RemoveData(pData);
    m_dwFullCount = m_cFullList.GetCount();
  }
  return pData;
}

void CDataListExt::AddFullNode(void* pData, BOOL32 bFront) {
  if (pData == nullptr) return;
  CAutoLockCom cLock(&m_cLock);
  if (bFront) {
    m_cFullList.AddDataFront(pData);
  } else {
    m_cFullList.AddDataTail(pData);
  }
  m_dwFullCount = m_cFullList.GetCount();
}

void CDataListExt::ClearAll() {
  CAutoLockCom cLock(&m_cLock);
  m_cFreeList.RemoveAllData();
  m_cFullList.RemoveAllData();
  m_dwFreeCount = 0;
  m_dwFullCount = 0;
}
