/*
 * Moves a transfer through phases with compare-and-swap steps, so a step from any phase other than
 * the expected one fails and leaves the phase alone; a start requested while idle is remembered
 * and makes Prepare go straight to reading.
 */
#include "transfer/TransferState.h"

bool CTransferState::Move(Phase eFrom, Phase eTo) { return m_ePhase.compare_exchange_strong(eFrom, eTo); }

bool CTransferState::Prepare() {
  if (!Is(Phase::kIdle)) return false;
  m_bStopRequested = false;
  return Move(Phase::kIdle, m_bStartPending.exchange(false) ? Phase::kReading : Phase::kPrepared);
}

void CTransferState::RequestStart() {
  if (Move(Phase::kPrepared, Phase::kReading)) return;
  if (Is(Phase::kIdle)) {
    m_bStartPending = true;
    // Prepared meanwhile: the start is taken here rather than waiting for
    // the next transfer.
    if (Move(Phase::kPrepared, Phase::kReading)) m_bStartPending = false;
  }
}

bool CTransferState::Drain() {
  if (!Move(Phase::kReading, Phase::kDraining)) return false;
  m_bStartPending = false;
  m_bStopRequested = false;
  return true;
}

bool CTransferState::Complete() {
  // Reading and draining both may complete; any other phase, completing included, gives false.
  return Move(Phase::kReading, Phase::kCompleting) || Move(Phase::kDraining, Phase::kCompleting);
}

void CTransferState::Reset() {
  m_bStartPending = false;
  m_bStopRequested = false;
  m_ePhase = Phase::kIdle;
}
