// CLoopBuf: a byte ring buffer with its own lock. Whole blocks go in and out
// (all or nothing); neither put nor get ever waits.
#ifndef RT_BASE_LOOPBUF_H
#define RT_BASE_LOOPBUF_H

#include "base/SemaphoreCom.h"
#include "recordtransfer/rt_types.h"

class CLoopBuf {
 public:
  CLoopBuf();
  ~CLoopBuf();
  CLoopBuf(const CLoopBuf&) = delete;
  CLoopBuf& operator=(const CLoopBuf&) = delete;

  // Hands over the storage: pBuffer must come from new u8[dwSize]; dwSize a
  // power of two. On success the loop buffer owns and later delete[]s it; on
  // failure (0) the caller keeps it. Not locked: call before sharing.
  BOOL32 LoopBuf_init(u8* pBuffer, u32 dwSize);
  // Stores the whole block or nothing; returns dwSize or 0.
  u32 LoopBuf_put(const u8* pBuffer, u32 dwSize);
  // Delivers exactly dwLen bytes or nothing; returns dwLen or 0.
  u32 LoopBuf_get(u8* pBuffer, u32 dwLen);
  // Drops everything held.
  void LoopBuf_reset();
  // Releases the storage. Not locked: no other use may overlap.
  void LoopBuf_free();

  // Bytes held now; for polling and tests.
  u32 LoopBuf_dataLen();
  u32 LoopBuf_size() const { return m_dwSize; }

 private:
  // Guards every field below.
  CSemaphoreCom m_cLock;
  u8* m_pBuffer = nullptr;
  u32 m_dwSize = 0;
  // Counts since the last reset; positions are count & (size - 1), so the
  // counts may wrap through the whole 32-bit range.
  u32 m_dwWrite = 0;
  u32 m_dwRead = 0;
};

#endif  // RT_BASE_LOOPBUF_H
