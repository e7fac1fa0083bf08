// CAudAacHandOff: hands the mixing thread's AAC frames on to the audio out
// link, each with its time, and the end of the stream after the last one.
// Whoever reads the link decides which file a frame goes into.
//
// Threads: HandOff and EndOfStream on the mixing thread only (the link's
// only producer); the link is set on the orchestrator's thread before the
// transfer starts.
#ifndef RT_AUDIO_AUDAACHANDOFF_H
#define RT_AUDIO_AUDAACHANDOFF_H

#include <functional>

#include "base/MediaLink.h"
#include "recordtransfer/rt_types.h"

class CAudAacHandOff {
 public:
  // fnStopWait: TRUE when a wait for room on the link must end (a stop).
  explicit CAudAacHandOff(std::function<BOOL32()> fnStopWait);

  // The out link (borrowed; null: frames are dropped).
  void SetLink(CMediaLink* pcLink) { m_pcLink = pcLink; }

  // One AAC frame; dwEncodedMs: audio encoded so far (this frame included),
  // dwFrameMs: one frame's duration. Waits while the link is full.
  void HandOff(u8* pbyAac, u32 dwLen, u32 dwEncodedMs, u32 dwFrameMs);
  // No frame follows in this transfer. False when the link refused it.
  bool EndOfStream();
  // AAC frames handed over in this transfer (dropped ones included).
  u32 HandedFrames() const { return m_dwHandedCnt; }
  // Before the next transfer.
  void Reset() { m_dwHandedCnt = 0; }

 private:
  // Pushes tItem, waiting while the link is full until fnStopWait.
  LinkStatus Push(TLinkItem&& tItem);

  const std::function<BOOL32()> m_fnStopWait;
  CMediaLink* m_pcLink = nullptr;  // borrowed
  u32 m_dwHandedCnt = 0;           // mixing thread only
};

#endif  // RT_AUDIO_AUDAACHANDOFF_H
