#include "transfer/FrameReorder.h"

#include <algorithm>

u32 CFrameReorder::StartOf(const TMCFRAMEHDR& t) {
  // An audio frame is stamped at its end: it starts one duration earlier.
  if (!t.bVideo && t.dwTimeStamp > t.dwPosition) return t.dwTimeStamp - t.dwPosition;
  return t.dwTimeStamp;
}

void CFrameReorder::Recycle(std::vector<u8>&& vecBuf) {
  vecBuf.clear();
  if (m_dwSpareBytes + vecBuf.capacity() > kMaxSpareBytes) {
    std::vector<u8>().swap(vecBuf);
    return;
  }
  m_dwSpareBytes += vecBuf.capacity();
  m_vecSpare.push_back(std::move(vecBuf));
}

void CFrameReorder::FreeBuffers() {
  std::vector<std::vector<u8>>().swap(m_vecSpare);
  std::vector<u8>().swap(m_vecOut);
  m_dwSpareBytes = 0;
}

void CFrameReorder::Clear() {
  m_mapHeld.clear();
  m_dwHeldBytes = 0;
  FreeBuffers();
  m_dwNewest = 0;
  m_bAny = false;
}

void CFrameReorder::Push(const TMCFRAMEHDR& tFrame) {
  THeld h;
  h.tHdr = tFrame;
  if (!m_vecSpare.empty()) {
    h.vecData = std::move(m_vecSpare.back());
    m_vecSpare.pop_back();
    m_dwSpareBytes -= h.vecData.capacity();
  }
  if (tFrame.pData != nullptr) h.vecData.assign(tFrame.pData, tFrame.pData + tFrame.dwDataLen);
  m_dwHeldBytes += h.vecData.size();
  h.tHdr.pData = nullptr;
  const u32 start = StartOf(tFrame);
  // A frame that overtakes the held first frame of a new layout (or the
  // first after a pause) belongs after that change: it takes the mark.
  for (auto it = m_mapHeld.upper_bound(start); it != m_mapHeld.end(); ++it) {
    TMCFRAMEHDR& later = it->second.tHdr;
    if (later.bModeChange && later.bVideo == tFrame.bVideo && !h.tHdr.bModeChange) {
      later.bModeChange = FALSE;
      h.tHdr.bModeChange = TRUE;
    }
    if (later.bTimeSkip && !h.tHdr.bTimeSkip) {
      later.bTimeSkip = FALSE;
      h.tHdr.bTimeSkip = TRUE;
    }
  }
  m_mapHeld.emplace(start, std::move(h));
  m_dwNewest = m_bAny ? std::max(m_dwNewest, start) : start;
  m_bAny = true;
}

bool CFrameReorder::Pop(TMCFRAMEHDR* ptFrame, bool bAll) {
  if (m_mapHeld.empty()) {
    // The input is over: nothing more to reorder until the next transfer.
    if (bAll) FreeBuffers();
    return false;
  }
  auto it = m_mapHeld.begin();
  const bool bDue = bAll || m_mapHeld.size() > kMaxHeld || m_dwHeldBytes > kMaxHeldBytes ||
                    static_cast<u64>(it->first) + m_dwWindowMs <= m_dwNewest;
  if (!bDue) return false;
  m_vecOut.swap(it->second.vecData);
  m_dwHeldBytes -= m_vecOut.size();
  Recycle(std::move(it->second.vecData));
  *ptFrame = it->second.tHdr;
  static u8 s_byEmpty = 0;  // an empty payload still has an address
  ptFrame->pData = m_vecOut.empty() ? &s_byEmpty : m_vecOut.data();
  ptFrame->dwDataLen = static_cast<u32>(m_vecOut.size());
  m_mapHeld.erase(it);
  return true;
}
