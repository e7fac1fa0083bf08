/*
 * Drops the pipeline after any error or every twelfth good transfer.
 */
#include "transfer/PipelineRecycle.h"

bool CPipelineRecycle::AfterTransfer(u32 dwErrorId) {
  if (dwErrorId != 0 || m_dwTransCount > kRecycleAfter) {
    m_dwTransCount = 0;
    return true;
  }
  ++m_dwTransCount;
  return false;
}
