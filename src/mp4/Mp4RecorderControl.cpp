/*
 * Forwards every call straight to the one CMp4Recorder it was given, with no state, checks or
 * locking of its own, so results, locking and threading are the writer's. Because it holds only a
 * reference, a view can be built for a single call.
 */
#include "mp4/Mp4RecorderControl.h"

// Only the reference is kept; the writer must outlive every view made over it.
CMp4RecorderControl::CMp4RecorderControl(CMp4Recorder& rcRecorder) : m_rcRecorder(rcRecorder) {}

int CMp4RecorderControl::SetVidDataAt(u8* pbyData, u32 dwLen, u32 dwTimeMs) {
  return m_rcRecorder.SetVidDataAt(pbyData, dwLen, dwTimeMs);
}

int CMp4RecorderControl::SetVideoEnded() { return m_rcRecorder.SetVideoEnded(); }

void CMp4RecorderControl::SetAudPrimingSamples(u32 dwSamples) { m_rcRecorder.SetAudPrimingSamples(dwSamples); }

void CMp4RecorderControl::SetFragmented(BOOL32 bFragmented) { m_rcRecorder.SetFragmented(bFragmented); }

// Maps onto the writer's SetSizeLimit unchanged, so 0 passes through as well.
void CMp4RecorderControl::SetSizeLimitForTest(u32 dwBytes) { m_rcRecorder.SetSizeLimit(dwBytes); }

void CMp4RecorderControl::SetVideoLedSplit(BOOL32 bVideoLed, u32 dwAudBitRate) {
  m_rcRecorder.SetVideoLedSplit(bVideoLed, dwAudBitRate);
}

const char* CMp4RecorderControl::GetFileName() const { return m_rcRecorder.GetFileName(); }

u32 CMp4RecorderControl::GetSwitchToNextNum() const { return m_rcRecorder.GetSwitchToNextNum(); }

unsigned long long CMp4RecorderControl::GetBytesHandedIn() const { return m_rcRecorder.GetBytesHandedIn(); }

BOOL32 CMp4RecorderControl::IsVideoLed() const { return m_rcRecorder.IsVideoLed(); }

unsigned long long CMp4RecorderControl::GetFileFillCounted() const {
  return m_rcRecorder.GetFileFillCounted();
}

int CMp4RecorderControl::GetWriteError() const { return m_rcRecorder.GetWriteError(); }

unsigned long long CMp4RecorderControl::GetDroppedAfterStop() const {
  return m_rcRecorder.GetDroppedAfterStop();
}

// The caller gets its own vector.
std::vector<std::string> CMp4RecorderControl::GetFilesMade() const { return m_rcRecorder.GetFilesMade(); }
