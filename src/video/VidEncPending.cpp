/*
 * Holds pictures handed to the encoder in two FIFO deques: raw copies and their encoded results,
 * matched by position from the front. Emptied raw buffers go to a free list so that later copies
 * can reuse their capacity.
 */
#include "video/VidEncPending.h"

#include <cstring>

CVidEncPending::TRaw& CVidEncPending::AddRaw(const u8* pbyPic, u32 dwBytes, u32 dwPtsMs, BOOL32 bForce) {
  TRaw tRaw;
  // A recycled buffer is reused when available; resize then adjusts it to this picture's size.
  if (!m_vecFree.empty()) {
    tRaw.vecPic = std::move(m_vecFree.back());
    m_vecFree.pop_back();
  }
  tRaw.vecPic.resize(dwBytes);
  std::memcpy(tRaw.vecPic.data(), pbyPic, dwBytes);
  tRaw.dwPtsMs = dwPtsMs;
  tRaw.bForce = bForce;
  m_dqRaw.push_back(std::move(tRaw));
  return m_dqRaw.back();
}

void CVidEncPending::DropNewestRaw() {
  // A raw picture whose position has an encoded result is kept, so the two deques stay aligned.
  if (m_dqRaw.size() <= m_dqEncoded.size()) return;  // it has an encoded picture: keep both
  Recycle(std::move(m_dqRaw.back()));
  m_dqRaw.pop_back();
}

void CVidEncPending::AddEncoded(const u8* pbyBits, u32 dwBytes, BOOL32 bKey) {
  TEncoded tEnc;
  tEnc.vecBits.assign(pbyBits, pbyBits + dwBytes);
  tEnc.bKey = bKey;
  m_dqEncoded.push_back(std::move(tEnc));
}

void CVidEncPending::PopOldest() {
  if (!m_dqEncoded.empty()) m_dqEncoded.pop_front();
  if (!m_dqRaw.empty()) {
    Recycle(std::move(m_dqRaw.front()));
    m_dqRaw.pop_front();
  }
}

// The encoded results are discarded, and the raw pictures are handed over whole so they can be
// encoded again in order.
std::deque<CVidEncPending::TRaw> CVidEncPending::TakeRawForReencoding() {
  m_dqEncoded.clear();
  std::deque<TRaw> dqRaw;
  dqRaw.swap(m_dqRaw);
  return dqRaw;
}

void CVidEncPending::Recycle(TRaw&& tRaw) {
  if (!tRaw.vecPic.empty()) m_vecFree.push_back(std::move(tRaw.vecPic));
}

void CVidEncPending::Clear() {
  while (!m_dqRaw.empty()) PopOldest();
  m_dqEncoded.clear();
}
