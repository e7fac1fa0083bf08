// CTransferState: where one transfer of the orchestrator stands, as one
// phase instead of a set of flags, plus the host's start and stop requests.
//
//   idle --Prepare--> prepared --RequestStart--> reading --Drain--> draining
//   reading | draining --Complete--> completing --Reset--> idle
//
// idle: no record file open; prepared: record file open and MP4 file
// created (SetDstFilePath); reading: the read thread hands frames on;
// draining: the paths were flushed and the read thread waits for their end;
// completing: both ends are in, the read thread resets. Reset (after a
// failure, a stall or teardown) returns to idle from any phase. A start
// requested before the transfer is prepared begins it as soon as it is.
//
// Threads: every call is safe from any thread; a transition takes effect
// only from the phases it names, so the read thread and a path's end report
// cannot both move one transfer on.
#ifndef RT_TRANSFER_TRANSFERSTATE_H
#define RT_TRANSFER_TRANSFERSTATE_H

#include <atomic>

#include "recordtransfer/rt_types.h"

class CTransferState {
 public:
  enum class Phase : u32 { kIdle, kPrepared, kReading, kDraining, kCompleting };

  Phase Get() const { return m_ePhase.load(); }
  bool Is(Phase e) const { return Get() == e; }
  // A transfer's files exist: any phase but idle.
  bool InTransfer() const { return Get() != Phase::kIdle; }

  // idle -> prepared, or reading when a start was requested; clears a stop
  // request (it belonged to the transfer before). False when not idle.
  bool Prepare();
  // prepared -> reading; in idle the start waits for Prepare.
  void RequestStart();
  // Asks the reading transfer to end its pass at the next frame.
  void RequestStop() { m_bStopRequested = true; }
  bool StopRequested() const { return m_bStopRequested.load(); }
  // reading -> draining; clears the start and stop requests.
  bool Drain();
  // reading | draining -> completing. False when the transfer is elsewhere
  // (already completing, idle, or only prepared).
  bool Complete();
  // Any phase -> idle; both requests cleared.
  void Reset();

 private:
  bool Move(Phase eFrom, Phase eTo);

  std::atomic<Phase> m_ePhase{Phase::kIdle};
  std::atomic<bool> m_bStartPending{false};   // RequestStart while idle
  std::atomic<bool> m_bStopRequested{false};
};

#endif  // RT_TRANSFER_TRANSFERSTATE_H
