// CDataListExt: a pool of pre-allocated buffers moved between a free list
// (for the producer) and a full list (for the consumer, oldest first). The
// pool only moves pointers; the buffers belong to the pool's owner, who must
// have them back (or know them otherwise) before releasing them.
#ifndef RT_BASE_DATALISTEXT_H
#define RT_BASE_DATALISTEXT_H

#include <atomic>

#include "base/MediaListCom.h"
#include "base/SemaphoreCom.h"
#include "recordtransfer/rt_types.h"

class CDataListExt {
 public:
  CDataListExt();
  virtual ~CDataListExt();
  CDataListExt(const CDataListExt&) = delete;
  CDataListExt& operator=(const CDataListExt&) = delete;

  // Takes the first free buffer. With an empty free list and bForce set,
  // takes the oldest full buffer instead (its content is dropped). Null
  // when nothing can be taken.
  void* GetFreeNode(BOOL32 bForce);
  void AddFreeNode(void* pData);
  // Takes the oldest full buffer; null when none waits.
  void* GetFullNode();
  // bFront set: the buffer is the next one taken (a consumer giving back a
  // buffer it did not use).
  void AddFullNode(void* pData, BOOL32 bFront);
  // Empties both lists; the buffers are not released.
  void ClearAll();

  // May be read without the lock to poll; may lag by one operation.
  u32 GetFullCount() const { return m_dwFullCount; }
  u32 GetFreeCount() const { return m_dwFreeCount; }

 private:
  CMediaListCom m_cFreeList;
  CMediaListCom m_cFullList;
  std::atomic<u32> m_dwFullCount{0};
  std::atomic<u32> m_dwFreeCount{0};
  // Pool lock; always taken before a list's own lock.
  CSemaphoreCom m_cLock;
};

#endif  // RT_BASE_DATALISTEXT_H
