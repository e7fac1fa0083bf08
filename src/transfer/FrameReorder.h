// CFrameReorder: puts the frames of a recording back into time order. The
// recorder stores frames as they arrived, so each stream is late by its own
// network delay and a stream's frames may be out of order. Frames are held
// until the newest frame is a reorder window (recording time) past them and
// then given out by their start time; the first frame after a layout change
// or a pause keeps its meaning when a later-arriving frame overtakes it.
//
// Used only on the transfer read thread; no locks.
#ifndef RT_TRANSFER_FRAMEREORDER_H
#define RT_TRANSFER_FRAMEREORDER_H

#include <map>
#include <vector>

#include "recordtransfer/rt_records.h"

class CFrameReorder {
 public:
  // Recording time a frame is held at most, waiting for earlier frames.
  static constexpr u32 kWindowMs = 300;

  explicit CFrameReorder(u32 dwWindowMs = kWindowMs) : m_dwWindowMs(dwWindowMs) {}
  // Frames and payload bytes held at most: past either, the oldest frame
  // is given out early. The window of a real recording holds a few MiB (300
  // ms of nine 20 Mbit/s windows is under 7 MiB); the byte bound leaves room
  // for 16 frames of the largest payload a transfer reads (about 4 MiB), so
  // only a broken recording reaches it.
  static constexpr size_t kMaxHeld = 4096;
  static constexpr size_t kMaxHeldBytes = size_t{64} << 20;
  // Capacity of the payload buffers kept for reuse at most; the rest are
  // freed when given back.
  static constexpr size_t kMaxSpareBytes = size_t{8} << 20;

  // Forgets every held frame and frees every buffer.
  void Clear();
  // Takes a copy of the frame and its payload (pData, dwDataLen).
  void Push(const TMCFRAMEHDR& tFrame);
  // The next frame that is due (all when bAll): its header, with pData
  // pointing into storage that stays valid until the next call. False when
  // none is due; with bAll (the end of the input) the buffers are freed then.
  bool Pop(TMCFRAMEHDR* ptFrame, bool bAll);
  size_t Held() const { return m_mapHeld.size(); }
  size_t HeldBytes() const { return m_dwHeldBytes; }
  // Capacity of the buffers kept for reuse (the last frame given out's included).
  size_t SpareBytes() const { return m_dwSpareBytes + m_vecOut.capacity(); }

 private:
  struct THeld {
    TMCFRAMEHDR tHdr;
    std::vector<u8> vecData;
  };
  static u32 StartOf(const TMCFRAMEHDR& t);
  // Keeps an emptied buffer for reuse, or frees it past kMaxSpareBytes.
  void Recycle(std::vector<u8>&& vecBuf);
  void FreeBuffers();

  // Start time -> frames; equal times keep their arrival order.
  u32 m_dwWindowMs;
  std::multimap<u32, THeld> m_mapHeld;
  u32 m_dwNewest = 0;
  bool m_bAny = false;
  size_t m_dwHeldBytes = 0;                // payload bytes of the held frames
  std::vector<u8> m_vecOut;                // payload of the frame given out last
  std::vector<std::vector<u8>> m_vecSpare;  // payload buffers to reuse
  size_t m_dwSpareBytes = 0;               // their capacity
};

#endif  // RT_TRANSFER_FRAMEREORDER_H
