// The registry of live transfer orchestrators, addressed by position from
// the console ("stoptrans <index>"). Every CTransferWrapper adds itself when
// constructed and removes itself when destroyed, so the console never
// reaches an orchestrator that no longer exists.
//
// Thread-safe: one lock guards the list, and a stop request is made under
// it, so an orchestrator cannot be destroyed while it is being asked to stop.
#ifndef RT_TRANSFER_TRANSFERREGISTRY_H
#define RT_TRANSFER_TRANSFERREGISTRY_H

#include "recordtransfer/rt_types.h"

class CTransferWrapper;

extern "C" {
// Appends a non-null orchestrator.
RT_API void RegisTransfer(CTransferWrapper* pcTransfer);
// Removes the first entry equal to the pointer; null does nothing.
RT_API void UnRegisTransfer(CTransferWrapper* pcTransfer);
}

// Asks registry entry dwIndex to stop its transfer (StartTrans(0, 1)).
// Returns false when there is no such entry.
bool StopRegisteredTransfer(u32 dwIndex);
// Number of registered orchestrators.
u32 RegisteredTransferCount();

#endif  // RT_TRANSFER_TRANSFERREGISTRY_H
