// The registry of live transfers, addressed by position from the console
// ("stoptrans <index>"). Every orchestrator adds itself when constructed and
// removes itself when destroyed (through the exported RegisTransfer and
// UnRegisTransfer), so the console never reaches one that no longer exists.
//
// Thread-safe: one lock guards the list, and a stop request is made under
// it, so an entry cannot be destroyed while it is being asked to stop.
#ifndef RT_TRANSFER_TRANSFERREGISTRY_H
#define RT_TRANSFER_TRANSFERREGISTRY_H

#include "recordtransfer/rt_types.h"
#include "transfer/TransferStop.h"

// Appends a non-null entry (borrowed until removed).
void RegisterTransfer(ITransferStop* pcTransfer);
// Removes the first entry equal to the pointer; null does nothing.
void UnregisterTransfer(ITransferStop* pcTransfer);
// Asks registry entry dwIndex to stop its transfer. Returns false when
// there is no such entry.
bool StopRegisteredTransfer(u32 dwIndex);
// Number of registered entries.
u32 RegisteredTransferCount();

#endif  // RT_TRANSFER_TRANSFERREGISTRY_H
