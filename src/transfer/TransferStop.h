// ITransferStop: what the registry of live transfers may do with an entry:
// ask it to stop its transfer. The registry holds entries by this interface
// and never sees the orchestrator behind it.
#ifndef RT_TRANSFER_TRANSFERSTOP_H
#define RT_TRANSFER_TRANSFERSTOP_H

class ITransferStop {
 public:
  virtual ~ITransferStop() = default;
  // Ends the running pass at its next frame (as the host's StartTrans(FALSE)).
  // Called under the registry's lock: must not block on the registry.
  virtual void StopTransfer() = 0;
};

#endif  // RT_TRANSFER_TRANSFERSTOP_H
