/*
 * Holds, under one mutex, the newest MP4 file whose start the video side fixed and where the video
 * ended, so the audio side can ask whether a given file's start is known yet.
 */
#include "transfer/NewMp4FileState.h"

void CNewMp4FileState::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dwStartedFile = 0;
  m_dwStartMs = 0;
  m_bVideoEnded = FALSE;
  m_dwVideoEndMs = 0;
}

void CNewMp4FileState::SetNewFileStart(u32 dwFileNum, u32 dwStartMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A report for a file older than the one already fixed is ignored, so the start never moves
  // back.
  if (dwFileNum < m_dwStartedFile) return;
  m_dwStartedFile = dwFileNum;
  m_dwStartMs = dwStartMs;
}

void CNewMp4FileState::VideoEnded(u32 dwEndMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bVideoEnded = TRUE;
  m_dwVideoEndMs = dwEndMs;
}

BOOL32 CNewMp4FileState::NewFileStart(u32 dwFileNum, u32* pdwStartMs) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  u32 dwStartMs;
  if (dwFileNum <= m_dwStartedFile) {
    dwStartMs = m_dwStartMs;
  } else if (m_bVideoEnded) {
    // No picture will start this file: it starts where the video ended.
    dwStartMs = m_dwVideoEndMs;
  } else {
    return FALSE;
  }
  if (pdwStartMs != nullptr) *pdwStartMs = dwStartMs;
  return TRUE;
}
