// CTaskCreate: base class owning a set of worker threads, each running the
// virtual task body RealTaskProcess(i) while m_pTaskRunning[i] is set.
//
// Lifetime rule for derived classes: a derived class whose RealTaskProcess
// touches its own members MUST call DestroyTask() in its own destructor.
// The base destructor also calls it, but by then the derived members are
// already gone while a task body might still be using them.
#ifndef RT_BASE_TASKCREATE_H
#define RT_BASE_TASKCREATE_H

#include <atomic>
#include <memory>
#include <vector>

#include "base/Platform.h"
#include "recordtransfer/rt_types.h"

// Results of CreateTask / DestroyTask.
enum : u32 {
  TASK_OK = 0,
  TASK_ERR_START = 1000,      // a thread failed to start
  TASK_ERR_NOT_CREATED = 1002 // DestroyTask without tasks
};

// Priority values of CreateTask's pdwPriority array.
enum : u32 {
  TASK_PRI_ABOVE_NORMAL = 1,
  TASK_PRI_HIGHEST = 2,
  TASK_PRI_TIME_CRITICAL = 3,
  TASK_PRI_NORMAL = 30,  // the value used when no array is given
};

class CTaskCreate {
 public:
  CTaskCreate();
  virtual ~CTaskCreate();
  CTaskCreate(const CTaskCreate&) = delete;
  CTaskCreate& operator=(const CTaskCreate&) = delete;

  // The task body; runs on task nTaskId's own thread. Loops while
  // m_pTaskRunning[nTaskId] is set. The base version does nothing.
  virtual void RealTaskProcess(u32 nTaskId);

  // Starts dwTaskNum threads (1 MiB stack). pdwPriority, ppchTaskName and
  // pdwAffinity are optional arrays of dwTaskNum entries. Tasks still running
  // from an earlier call are stopped and joined first.
  // Returns 0 (also for dwTaskNum 0, which does nothing) or 1000 when a
  // thread failed to start (later tasks are then not started).
  u32 CreateTask(u32 dwTaskNum, u32* pdwPriority = nullptr, char** ppchTaskName = nullptr,
                 u32* pdwAffinity = nullptr);

  // Clears every running flag and joins every task thread, so no task body
  // runs on this object afterwards. Called from a task's own thread, that
  // thread is detached instead (it ends when its body returns).
  // Returns 0, or 1002 when no task was ever created.
  u32 DestroyTask();

  u32 GetTaskNum() const { return m_dwTaskNum; }

 protected:
  // Written by the controlling thread, polled by the task threads.
  std::atomic<BOOL32>* m_pTaskRunning = nullptr;
  std::atomic<BOOL32>* m_pTaskCreated = nullptr;
  u32 m_dwTaskNum = 0;

 private:
  using FlagArray = std::shared_ptr<std::atomic<BOOL32>[]>;
  void FreeArrays();

  // The running flags are shared with the threads, so a thread that was
  // detached (it stopped itself) may still clear its flag safely.
  FlagArray m_running;
  std::unique_ptr<std::atomic<BOOL32>[]> m_created;
  // Started threads not yet joined or detached.
  std::vector<plat::ThreadHandle> m_threads;
  // Task bodies now running; shared with the threads like m_running.
  std::shared_ptr<std::atomic<u32>> m_pdwActive;
  // Guards m_threads and the arrays; never held while joining.
  plat::CriticalSection m_csControl;
};

#endif  // RT_BASE_TASKCREATE_H
