#include "control/RecDiskCheck.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "base/ThreadSafeLock.h"

namespace {

constexpr u32 kDefaultPollIntervalMs = 10000;

// The drive table; guarded by DriveLock(), which is also held while a poll
// calls the callbacks.
std::map<std::wstring, std::set<PFDiskPollCB>>& Drives() {
  static std::map<std::wstring, std::set<PFDiskPollCB>> drives;
  return drives;
}
CThreadSafeLock& DriveLock() {
  static CThreadSafeLock lock;
  return lock;
}

// Number of drives in the table, readable without the drive lock.
std::atomic<size_t> g_drive_count{0};

// The poll thread. Starting and stopping are serialised by `mutex`, which
// also guards `generation` for the condition variable. The drive lock is
// never taken under `mutex` and never held while joining: a poll holds the
// drive lock while its callbacks run, and a callback may unregister.
struct Poller {
  std::mutex mutex;
  std::condition_variable wake;
  u64 generation = 0;  // bumped on every stop; a loop runs while its own is current
  std::thread thread;
  std::atomic<u32> interval_ms{kDefaultPollIntervalMs};

  ~Poller() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++generation;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};
Poller& ThePoller() {
  static Poller poller;
  return poller;
}

void PollLoop(u64 generation, u32 interval_ms) {
  Poller& p = ThePoller();
  std::unique_lock<std::mutex> lock(p.mutex);
  auto stopped = [&p, generation] { return p.generation != generation; };
  while (!stopped()) {
    if (p.wake.wait_for(lock, std::chrono::milliseconds(interval_ms), stopped)) break;
    lock.unlock();
    DiskCheck_PollEvent();
    lock.lock();
  }
}

// Stops the thread; with `only_if_idle`, only while no drive is registered
// (a registration that came in between keeps it running).
void StopPolling(bool only_if_idle) {
  Poller& p = ThePoller();
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.thread.joinable()) return;
    if (only_if_idle && g_drive_count.load() != 0) return;
    ++p.generation;
    finished = std::move(p.thread);
  }
  p.wake.notify_all();
  if (finished.get_id() == std::this_thread::get_id()) {
    finished.detach();  // called from a poll callback: the loop ends after it
  } else {
    finished.join();
  }
  LOG_INFO("disk check polling stopped\n");
}

}  // namespace

std::wstring DiskCheck_DriveRootOf(const wchar_t* pwcPath) {
  if (pwcPath == nullptr || pwcPath[0] == L'\0') return std::wstring();
  return plat::Utf8ToWide(plat::MountPointOf(plat::WideToUtf8(pwcPath)).c_str());
}

void DiskCheck_RegisterCallback(const wchar_t* pwcPath, PFDiskPollCB pfCB) {
  std::wstring root = DiskCheck_DriveRootOf(pwcPath);
  if (root.empty() || pfCB == nullptr) return;
  {
    THREAD_SAFE_LOCK(DriveLock());
    Drives()[root].insert(pfCB);
    g_drive_count = Drives().size();
  }
  DiskCheck_StartPollEvent();
}

void DiskCheck_UnregisterCallback(PFDiskPollCB pfCB) {
  bool empty;
  {
    THREAD_SAFE_LOCK(DriveLock());
    auto& drives = Drives();
    for (auto it = drives.begin(); it != drives.end();) {
      it->second.erase(pfCB);
      it = it->second.empty() ? drives.erase(it) : std::next(it);
    }
    g_drive_count = drives.size();
    empty = drives.empty();
  }
  if (empty) StopPolling(true);
}

void DiskCheck_StartPollEvent() {
  Poller& p = ThePoller();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.thread.joinable()) return;
  u32 interval = p.interval_ms.load();
  p.thread = std::thread(PollLoop, p.generation, interval);
  LOG_INFO("disk check polling every %u ms\n", interval);
}

void DiskCheck_StopPollEvent() { StopPolling(false); }

void DiskCheck_PollEvent() {
  THREAD_SAFE_LOCK(DriveLock());
  // A callback may unregister itself: walk a copy of the table.
  const auto drives = Drives();
  for (const auto& drive : drives) {
    u64 free_bytes = 0;
    int err = plat::DiskFreeBytes(plat::WideToUtf8(drive.first.c_str()), &free_bytes);
    if (err != 0) {
      PrintLastError("GetDiskFreeSpaceEx", err);
      continue;
    }
    for (PFDiskPollCB cb : drive.second) cb(drive.first.c_str(), free_bytes);
  }
}

bool DiskCheck_IsPolling() {
  Poller& p = ThePoller();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.thread.joinable();
}

size_t DiskCheck_DriveCount() {
  THREAD_SAFE_LOCK(DriveLock());
  return Drives().size();
}

void DiskCheck_SetPollIntervalMs(u32 dwIntervalMs) {
  ThePoller().interval_ms = dwIntervalMs == 0 ? kDefaultPollIntervalMs : dwIntervalMs;
}
