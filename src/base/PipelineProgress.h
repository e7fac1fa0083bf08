// CPipelineProgress: how far the stages of one transfer got, so that no wait
// lasts for ever. Every stage counts a move whenever it takes or hands on
// something; a wait that sees no move by any stage for the stall limit
// gives up (CPipelineWait), and the transfer ends with an error instead of
// hanging in a cycle of full and empty pools.
//
// Also the test hook that makes a stage stop taking input.
//
// Threads: any; all members are atomic.
#ifndef RT_BASE_PIPELINEPROGRESS_H
#define RT_BASE_PIPELINEPROGRESS_H

#include <atomic>

#include "recordtransfer/rt_types.h"

class CPipelineProgress {
 public:
  // Stages a test can hold (bits).
  enum : u32 {
    kStageDecode = 1u << 0,
    kStageCompose = 1u << 1,
    kStageEncode = 1u << 2,
    kStageAudio = 1u << 3,
  };

  void Moved() { m_qwMoves.fetch_add(1, std::memory_order_relaxed); }
  u64 Moves() const { return m_qwMoves.load(std::memory_order_relaxed); }

  // 0: waits never give up.
  void SetStallLimitMs(u32 dwMs) { m_dwStallLimitMs = dwMs; }
  u32 StallLimitMs() const { return m_dwStallLimitMs; }

  // A wait gave up: the transfer stalled. Cleared for the next transfer.
  void MarkStalled() { m_bStalled = TRUE; }
  BOOL32 Stalled() const { return m_bStalled; }
  void ClearStalled() { m_bStalled = FALSE; }

  // Test hook: the stages in dwStages stop taking input until released.
  void HoldStagesForTest(u32 dwStages) { m_dwHeld = dwStages; }
  bool Held(u32 dwStage) const { return (m_dwHeld.load() & dwStage) != 0; }

 private:
  std::atomic<u64> m_qwMoves{0};
  std::atomic<u32> m_dwStallLimitMs{0};
  std::atomic<BOOL32> m_bStalled{FALSE};
  std::atomic<u32> m_dwHeld{0};
};

#endif  // RT_BASE_PIPELINEPROGRESS_H
