/*
 * Keeps the ring as write and read counts masked by size - 1 to get positions. Their unsigned
 * difference is the amount held even after they wrap, and a block crossing the end is copied in
 * two parts.
 */
#include "base/LoopBuf.h"

#include <cstdint>
#include <cstring>

#include "base/CodecWrapperLog.h"

CLoopBuf::CLoopBuf() { m_cLock.SemCreate(1, 1); }

CLoopBuf::~CLoopBuf() {
  LoopBuf_free();
  m_cLock.SemDelete();
}

BOOL32 CLoopBuf::LoopBuf_init(u8* pBuffer, u32 dwSize) {
  if (pBuffer == nullptr || dwSize == 0) {
    LOG_ERROR("Input param is invalid!:pBuffer=0x%lx,dwSize=%d\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pBuffer)), dwSize);
    return FALSE;
  }
  // A power of two keeps masking valid: 4096 & 4095 is 0, while 3000 & 2999 is not.
  if ((dwSize & (dwSize - 1)) != 0) {
    LOG_ERROR("Input param \"dwSize\" isn't power of 2!:dwSize=%d\n", dwSize);
    return FALSE;
  }
  // A second init would leak the first storage.
  if (m_pBuffer != nullptr && m_pBuffer != pBuffer) delete[] m_pBuffer;
  m_pBuffer = pBuffer;
  m_dwSize = dwSize;
  return TRUE;
}

u32 CLoopBuf::LoopBuf_put(const u8* pBuffer, u32 dwSize) {
  CAutoLockCom cLock(&m_cLock);
  if (pBuffer == nullptr || dwSize == 0) {
    LOG_ERROR("Input param is invalid!:pBuffer=0x%lx,dwSize=%d\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pBuffer)), dwSize);
    return 0;
  }
  if (m_pBuffer == nullptr) return 0;
  // Example: size 8, write 14, read 10 holds 4 with 4 free. A 3-byte put starts at 14 & 7 = 6,
  // copies 2 bytes up to the end and 1 to the front, and write becomes 17.
  const u32 dwHeld = m_dwWrite - m_dwRead;
  if (dwHeld >= m_dwSize) return 0;
  if (dwSize > m_dwSize - dwHeld) return 0;  // no partial writes
  const u32 dwPos = m_dwWrite & (m_dwSize - 1);
  const u32 dwFirst = dwSize < m_dwSize - dwPos ? dwSize : m_dwSize - dwPos;
  memcpy(m_pBuffer + dwPos, pBuffer, dwFirst);
  if (dwSize > dwFirst) memcpy(m_pBuffer, pBuffer + dwFirst, dwSize - dwFirst);
  m_dwWrite += dwSize;
  return dwSize;
}

u32 CLoopBuf::LoopBuf_get(u8* pBuffer, u32 dwLen) {
  CAutoLockCom cLock(&m_cLock);
  if (pBuffer == nullptr || dwLen == 0) {
    LOG_ERROR("Input param is invalid!:pBuffer=0x%p,dwLen=%u\n", static_cast<void*>(pBuffer), dwLen);
    return 0;
  }
  u32 dwResult = 0;
  if (m_pBuffer != nullptr && m_dwWrite - m_dwRead >= dwLen) {
    const u32 dwPos = m_dwRead & (m_dwSize - 1);
    const u32 dwFirst = dwLen < m_dwSize - dwPos ? dwLen : m_dwSize - dwPos;
    memcpy(pBuffer, m_pBuffer + dwPos, dwFirst);
    if (dwLen > dwFirst) memcpy(pBuffer + dwFirst, m_pBuffer, dwLen - dwFirst);
    m_dwRead += dwLen;
    dwResult = dwLen;
  }
  // Going back to 0 whenever the ring is empty, even after a refused get, lets the next block up
  // to the full size start at the front without splitting.
  if (m_dwWrite == m_dwRead) {
    m_dwWrite = 0;
    m_dwRead = 0;
  }
  return dwResult;
}

void CLoopBuf::LoopBuf_reset() {
  CAutoLockCom cLock(&m_cLock);
  m_dwWrite = 0;
  m_dwRead = 0;
}

void CLoopBuf::LoopBuf_free() {
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
  m_dwSize = 0;
  m_dwWrite = 0;
  m_dwRead = 0;
}

u32 CLoopBuf::LoopBuf_dataLen() {
  CAutoLockCom cLock(&m_cLock);
  return m_dwWrite - m_dwRead;
}
