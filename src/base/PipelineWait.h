// CPipelineWait: one wait's watch on a transfer's progress (CPipelineProgress),
// armed when the wait begins. Used by the waiting thread only.
#ifndef RT_BASE_PIPELINEWAIT_H
#define RT_BASE_PIPELINEWAIT_H

#include "base/PipelineProgress.h"
#include "base/StallWatch.h"

class CPipelineWait {
 public:
  // pcProgress borrowed, may be null (never stalls).
  explicit CPipelineWait(CPipelineProgress* pcProgress);
  // True, once the limit passed without a move by any stage; the stall is
  // then logged (under pchWhat) and marked on the progress.
  bool Stalled(const char* pchWhat);

 private:
  CPipelineProgress* m_pcProgress;
  CStallWatch m_cWatch;
  bool m_bReported = false;
};

#endif  // RT_BASE_PIPELINEWAIT_H
