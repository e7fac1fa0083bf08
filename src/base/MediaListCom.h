// CMediaListCom: a thread-safe list of opaque data pointers. It owns its
// nodes, never what the pointers point to. No null values, no duplicates.
#ifndef RT_BASE_MEDIALISTCOM_H
#define RT_BASE_MEDIALISTCOM_H

#include <list>

#include "base/SemaphoreCom.h"
#include "recordtransfer/rt_types.h"

class CMediaListCom {
 public:
  CMediaListCom();
  ~CMediaListCom();
  CMediaListCom(const CMediaListCom&) = delete;
  CMediaListCom& operator=(const CMediaListCom&) = delete;

  // Insert at the head / tail; null or already present: nothing happens.
  void AddDataFront(void* pData);
  void AddDataTail(void* pData);
  // Data at position dwIndex from the head (0 first), or null when
  // dwIndex >= count. The node stays.
  void* GetDataByIndex(u32 dwIndex);
  // Removes the first node holding pData; not found: nothing happens.
  void RemoveData(void* pData);
  void RemoveAllData();
  u32 GetCount();

 private:
  void AddData(void* pData, bool bFront);

  // Guards m_list and m_dwCount.
  CSemaphoreCom m_cLock;
  std::list<void*> m_list;
  u32 m_dwCount = 0;
};

#endif  // RT_BASE_MEDIALISTCOM_H
