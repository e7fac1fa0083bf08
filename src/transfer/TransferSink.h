// ITransferSink: where the transfer's schedule builder sends schedule
// entries and frames. The orchestrator implements it by forwarding to the
// video and audio paths; tests implement it with a recorder of the calls.
// All calls come from the transfer read thread.
#ifndef RT_TRANSFER_TRANSFERSINK_H
#define RT_TRANSFER_TRANSFERSINK_H

#include "recordtransfer/rt_records.h"

class ITransferSink {
 public:
  virtual ~ITransferSink() = default;
  // A new composition (video schedule entry). RT_OK accepted; anything else refused.
  // bSkip: the entry starts a new step at its start time (after a gap).
  virtual u16 SetVidNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip) = 0;
  // A new audio mixing entry. RT_OK accepted; anything else refused.
  virtual u16 SetAudNextMode(TRecordAudMode* ptMode, BOOL32 bSkip) = 0;
  // One frame for its path. RT_OK accepted; anything else refused.
  virtual u16 SetVidData(TMCFRAMEHDR* ptFrame) = 0;
  virtual u16 SetAudData(TMCFRAMEHDR* ptFrame) = 0;
};

#endif  // RT_TRANSFER_TRANSFERSINK_H
