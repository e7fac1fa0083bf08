#include "transfer/NewMp4FileState.h"

void CNewMp4FileState::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bPending = FALSE;
  m_bVideoEnded = FALSE;
  m_dwStartMs = 0;
}

BOOL32 CNewMp4FileState::IsNewFilePending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bPending;
}

void CNewMp4FileState::RaiseNewFile() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With the video over no picture will fix the start: the file starts
  // where the video ended, already recorded in m_dwStartMs.
  if (!m_bVideoEnded) m_bPending = TRUE;
}

void CNewMp4FileState::SetNewFileStart(u32 dwStartMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bPending = FALSE;
  m_dwStartMs = dwStartMs;
}

void CNewMp4FileState::VideoEnded(u32 dwEndMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bVideoEnded = TRUE;
  if (m_bPending) {
    m_bPending = FALSE;
    m_dwStartMs = dwEndMs;
  }
}

u32 CNewMp4FileState::NewFileStartMs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dwStartMs;
}
