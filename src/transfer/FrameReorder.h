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
  // Frames held at most (bounds the memory of a broken recording).
  static constexpr size_t kMaxHeld = 4096;

  // Forgets every held frame.
  void Clear();
  // Takes a copy of the frame and its payload (pData, dwDataLen).
  void Push(const TMCFRAMEHDR& tFrame);
  // The next frame that is due (all when bAll): its header, with pData
  // pointing into storage that stays valid until the next call. False when
  // none is due.
  bool Pop(TMCFRAMEHDR* ptFrame, bool bAll);
  size_t Held() const { return m_mapHeld.size(); }

 private:
  struct THeld {
    TMCFRAMEHDR tHdr;
    std::vector<u8> vecData;
  };
  static u32 StartOf(const TMCFRAMEHDR& t);

  // Start time -> frames; equal times keep their arrival order.
  u32 m_dwWindowMs;
  std::multimap<u32, THeld> m_mapHeld;
  u32 m_dwNewest = 0;
  bool m_bAny = false;
  std::vector<u8> m_vecOut;                // payload of the frame given out last
  std::vector<std::vector<u8>> m_vecSpare;  // payload buffers to reuse
};

#endif  // RT_TRANSFER_FRAMEREORDER_H
