// CStageTask: the start/stop skeleton of a pipeline stage that runs one
// worker thread. The stage is initialised once its thread runs; the
// controlling thread then starts and stops its work with the started flag,
// which the worker polls. Log lines name the stage's own class.
//
// Threads: the owner's thread calls StartStageThread, SetStageStarted and
// CheckInitialised; the worker thread reads the flags.
#ifndef RT_BASE_STAGETASK_H
#define RT_BASE_STAGETASK_H

#include <atomic>

#include "base/TaskCreate.h"

class CStageTask : public CTaskCreate {
 public:
  BOOL32 IsInitialised() const { return m_bInit.load(); }
  BOOL32 IsStarted() const { return m_bStart.load(); }

 protected:
  // pchStage: the stage's class name for log lines; pchThread: its worker
  // thread's name. Both literals.
  CStageTask(const char* pchStage, const char* pchThread) : m_pchStage(pchStage), m_pchThread(pchThread) {}

  // Starts the worker thread (highest priority) and marks the stage
  // initialised. RT_OK; RT_ERR_GENERIC when the thread did not start.
  u32 StartStageThread();
  // False, with a log line naming pchCall, before the stage is initialised.
  bool CheckInitialised(const char* pchCall) const;
  // Sets the started flag. RT_OK; RT_ERR_GENERIC before the stage is initialised.
  u32 SetStageStarted(BOOL32 bStart, const char* pchCall);

  // Written by the owner's thread, polled by the worker.
  std::atomic<BOOL32> m_bInit{FALSE};
  std::atomic<BOOL32> m_bStart{FALSE};

 private:
  const char* m_pchStage;
  const char* m_pchThread;
};

#endif  // RT_BASE_STAGETASK_H
