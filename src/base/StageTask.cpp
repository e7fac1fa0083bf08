/*
 * Brings a stage up in two steps. StartStageThread launches its single worker and only then marks
 * the stage initialised. SetStageStarted can then toggle the started flag, and it refuses with a
 * log line before that.
 */
#include "base/StageTask.h"

#include <string>

#include "base/CodecWrapperLog.h"
#include "recordtransfer/rt_results.h"

u32 CStageTask::StartStageThread() {
  u32 dwPriority = TASK_PRI_HIGHEST;
  std::string strName(m_pchThread);
  // CreateTask takes mutable name pointers, so the literal thread name is copied into a writable
  // string first.
  char* apchName[] = {&strName[0]};
  if (CreateTask(1, &dwPriority, apchName) != TASK_OK) {
    LOG_ERROR("[Rec]CreateTask(%s) failed. create thread failed.\n", m_pchThread);
    return RT_ERR_GENERIC;
  }
  m_bInit = TRUE;
  return RT_OK;
}

bool CStageTask::CheckInitialised(const char* pchCall) const {
  if (m_bInit) return true;
  LOG_ERROR("[Rec]%s(%s) failed. %s has not been initialed.\n", pchCall, m_pchThread, m_pchStage);
  return false;
}

u32 CStageTask::SetStageStarted(BOOL32 bStart, const char* pchCall) {
  if (!CheckInitialised(pchCall)) return RT_ERR_GENERIC;
  m_bStart = bStart;
  return RT_OK;
}
