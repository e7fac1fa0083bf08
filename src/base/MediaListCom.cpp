/*
 * Wraps a std::list of pointers with its own semaphore and a separate count. A pointer already in
 * the list is not added again, so each buffer appears at most once.
 */
#include "base/MediaListCom.h"

#include <algorithm>
#include <new>

#include "base/CodecWrapperLog.h"

CMediaListCom::CMediaListCom() { m_cLock.SemCreate(1, 1); }

CMediaListCom::~CMediaListCom() {
  RemoveAllData();
  m_cLock.SemDelete();
}

void CMediaListCom::AddData(void* pData, bool bFront) {
  if (pData == nullptr) return;
  CAutoLockCom cLock(&m_cLock);
  if (std::find(m_list.begin(), m_list.end(), pData) != m_list.end()) return;
  try {
    if (bFront) {
      m_list.push_front(pData);
    } else {
      m_list.push_back(pData);
    }
  } catch (const std::bad_alloc&) {
    LOG_ERROR("Memory allocation failed with operator \"new\". pointer pListNode = NULL.\n");
    return;
  }
  ++m_dwCount;
}

void CMediaListCom::AddDataFront(void* pData) { AddData(pData, true); }

void CMediaListCom::AddDataTail(void* pData) { AddData(pData, false); }

void* CMediaListCom::GetDataByIndex(u32 dwIndex) {
  CAutoLockCom cLock(&m_cLock);
  // Walks from the front, so index 0, the head, costs nothing while larger indices cost a walk; an
  // index past the count gives null.
  if (dwIndex >= m_dwCount) return nullptr;
  auto it = m_list.begin();
  std::advance(it, dwIndex);
  return *it;
}

void CMediaListCom::RemoveData(void* pData) {
  CAutoLockCom cLock(&m_cLock);
  auto it = std::find(m_list.begin(), m_list.end(), pData);
  if (it == m_list.end()) return;
  m_list.erase(it);
  --m_dwCount;
}

void CMediaListCom::RemoveAllData() {
  CAutoLockCom cLock(&m_cLock);
  m_list.clear();
  m_dwCount = 0;
}

u32 CMediaListCom::GetCount() {
  CAutoLockCom cLock(&m_cLock);
  return m_dwCount;
}
