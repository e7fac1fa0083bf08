#include "base/TaskCreate.h"

#include <new>

#include "base/CodecWrapperLog.h"

namespace {
constexpr size_t kTaskStackBytes = 0x100000;

// The task object whose body runs on this thread (null on other threads).
thread_local const CTaskCreate* t_pcTaskOwner = nullptr;

plat::ThreadPriority PriorityLevel(u32 dwPriority) {
  switch (dwPriority) {
    case TASK_PRI_ABOVE_NORMAL: return plat::ThreadPriority::kAboveNormal;
    case TASK_PRI_HIGHEST: return plat::ThreadPriority::kHighest;
    case TASK_PRI_TIME_CRITICAL: return plat::ThreadPriority::kTimeCritical;
    default: return plat::ThreadPriority::kNormal;
  }
}
}  // namespace

CTaskCreate::CTaskCreate() : m_pdwActive(std::make_shared<std::atomic<u32>>(0)) {}

CTaskCreate::~CTaskCreate() {
  DestroyTask();
  m_csControl.Enter();
  FreeArrays();
  m_csControl.Leave();
}

void CTaskCreate::RealTaskProcess(u32) {}

void CTaskCreate::FreeArrays() {
  m_pTaskRunning = nullptr;
  m_pTaskCreated = nullptr;
  m_running.reset();
  m_created.reset();
  m_dwTaskNum = 0;
}

u32 CTaskCreate::CreateTask(u32 dwTaskNum, u32* pdwPriority, char** ppchTaskName, u32* pdwAffinity) {
  if (dwTaskNum == 0) return TASK_OK;
  // Threads of an earlier set still use the old arrays: stop them first.
  DestroyTask();

  m_csControl.Enter();
  FreeArrays();
  m_running.reset(new (std::nothrow) std::atomic<BOOL32>[dwTaskNum]);
  if (!m_running) LOG_ERROR("Memory allocation failed with operator \"new\". pointer m_pTaskRunning = NULL.\n");
  m_created.reset(new (std::nothrow) std::atomic<BOOL32>[dwTaskNum]);
  if (!m_created) LOG_ERROR("Memory allocation failed with operator \"new\". pointer m_pTaskCreated = NULL.\n");
  if (!m_running || !m_created) {
    LOG_ERROR("new BOOL32[%d] failed, m_pTaskRunning or m_pTaskCreated is NULL.\n", dwTaskNum);
    FreeArrays();
    m_csControl.Leave();
    return TASK_ERR_START;
  }
  for (u32 i = 0; i < dwTaskNum; ++i) {
    m_running[i] = FALSE;
    m_created[i] = FALSE;
  }
  m_pTaskRunning = m_running.get();
  m_pTaskCreated = m_created.get();
  m_dwTaskNum = dwTaskNum;

  u32 dwResult = TASK_OK;
  for (u32 i = 0; i < dwTaskNum; ++i) {
    m_pTaskCreated[i] = TRUE;
    // Set before the thread starts, so a DestroyTask that follows at once
    // cannot be undone by the new thread.
    m_pTaskRunning[i] = TRUE;
    u32 dwPriority = pdwPriority != nullptr ? pdwPriority[i] : TASK_PRI_NORMAL;
    const char* pchName = (ppchTaskName != nullptr && ppchTaskName[i] != nullptr) ? ppchTaskName[i] : "";
    LOG_INFO("\033[36mcreate task name[%d]: %s\033[m\n", i, pchName);
    plat::ThreadPriority level = PriorityLevel(dwPriority);
    FlagArray running = m_running;
    std::shared_ptr<std::atomic<u32>> active = m_pdwActive;
    ++*active;
    auto body = [this, i, level, running, active]() {
      if (level != plat::ThreadPriority::kNormal) plat::SetCurrentThreadPriority(level);
      t_pcTaskOwner = this;
      RealTaskProcess(i);
      // From here on the object may be gone; only shared state is touched.
      t_pcTaskOwner = nullptr;
      running[i] = FALSE;
      --*active;
    };
    plat::ThreadHandle handle = 0;
    if (!plat::ThreadStart(&handle, body, kTaskStackBytes, pchName)) {
      --*m_pdwActive;
      m_pTaskCreated[i] = FALSE;
      m_pTaskRunning[i] = FALSE;
      dwResult = TASK_ERR_START;
      break;
    }
    m_threads.push_back(handle);
    if (pdwAffinity != nullptr) plat::ThreadSetAffinity(handle, pdwAffinity[i]);
  }
  m_csControl.Leave();
  return dwResult;
}

u32 CTaskCreate::DestroyTask() {
  const bool bFromTask = (t_pcTaskOwner == this);
  m_csControl.Enter();
  if (m_pTaskRunning == nullptr || m_pTaskCreated == nullptr) {
    m_csControl.Leave();
    return TASK_ERR_NOT_CREATED;
  }
  for (u32 i = 0; i < m_dwTaskNum; ++i) {
    m_pTaskRunning[i] = FALSE;
    m_pTaskCreated[i] = FALSE;
  }
  std::vector<plat::ThreadHandle> threads;
  threads.swap(m_threads);
  m_csControl.Leave();

  // Joined outside the lock: a task body may itself call DestroyTask.
  for (plat::ThreadHandle h : threads) {
    if (plat::ThreadIsSelf(h)) {
      plat::ThreadDetach(h);
    } else {
      plat::ThreadJoin(h);
    }
  }
  // Threads taken by a concurrent DestroyTask, or detached because they
  // stopped themselves, may still be in their bodies: the caller must not see
  // them running after return. A task thread does not wait (it may be the
  // one waited for).
  if (!bFromTask) {
    while (*m_pdwActive != 0) plat::SleepMs(1);
  }
  return TASK_OK;
}
