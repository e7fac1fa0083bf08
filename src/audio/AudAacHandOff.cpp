#include "audio/AudAacHandOff.h"

#include <utility>

#include "base/Platform.h"
#include "recordtransfer/Mp4Recorder.h"

namespace {
constexpr u32 kPollMs = 3;
}  // namespace

CAudAacHandOff::CAudAacHandOff(std::function<BOOL32()> fnStopWait) : m_fnStopWait(std::move(fnStopWait)) {}

void CAudAacHandOff::HandOff(u8* pbyAac, u32 dwLen, u32 dwEncodedMs, u32 dwFrameMs) {
  if (m_pcMp4Recorder == nullptr) return;
  ++m_dwHandedCnt;
  // A writer that routes the audio by its time needs no wait and no drop.
  IAudNewFileState* pcState =
      (m_bVideoSide && !m_pcMp4Recorder->IsVideoLed()) ? m_pcNewFile.load() : nullptr;
  const u32 dwFileNum = m_pcMp4Recorder->GetSwitchToNextNum();
  if (pcState != nullptr && dwFileNum != m_dwFileNum) {
    // The writer moved to a new file (by either side's write): the video side
    // fixes where it starts, and the audio before that is dropped.
    u32 startMs = 0;
    m_bWaitingVideo = TRUE;
    while (!pcState->NewFileStart(dwFileNum, &startMs) && !m_fnStopWait()) plat::SleepMs(kPollMs);
    m_bWaitingVideo = FALSE;
    if (!pcState->NewFileStart(dwFileNum, &startMs)) return;  // stopped while waiting
    m_dwFileNum = dwFileNum;
    m_nSkip = (startMs > dwEncodedMs && dwFrameMs) ? static_cast<s32>((startMs - dwEncodedMs) / dwFrameMs) : 0;
  }
  if (m_nSkip > 0) {
    --m_nSkip;
    return;
  }
  m_pcMp4Recorder->SetAudData(pbyAac, dwLen);
}

void CAudAacHandOff::Reset() {
  m_dwFileNum = 0;
  m_nSkip = 0;
  m_dwHandedCnt = 0;
}
