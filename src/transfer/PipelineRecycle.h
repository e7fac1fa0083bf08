// CPipelineRecycle: when the transfer pipeline is built anew. Codec
// libraries keep state between transfers; a fresh pipeline after every
// failed transfer and after a run of good ones keeps a fault or a slow
// leak from reaching the next transfers. Read thread only.
#ifndef RT_TRANSFER_PIPELINERECYCLE_H
#define RT_TRANSFER_PIPELINERECYCLE_H

#include "recordtransfer/rt_types.h"

class CPipelineRecycle {
 public:
  // Good transfers a pipeline serves beyond the first before it is
  // recreated (so every twelfth good transfer is its last).
  static constexpr u32 kRecycleAfter = 10;

  // A transfer ended with dwErrorId: true when its pipeline must go.
  bool AfterTransfer(u32 dwErrorId);

 private:
  u32 m_dwTransCount = 0;  // good transfers since the pipeline was built, less one
};

#endif  // RT_TRANSFER_PIPELINERECYCLE_H
