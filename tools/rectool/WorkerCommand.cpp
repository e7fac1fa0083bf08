// rectool worker: serves transfer jobs from the Redis queue, N at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "Commands.h"
#include "RedisJobQueue.h"
#include "TransferProcess.h"
#include "WorkerSlot.h"

namespace {

// Set by the signal handler; every slot gets a reference to it.
std::atomic<bool> g_workerStop{false};

void OnStop(int) { g_workerStop = true; }

void WorkerUsage() {
  std::fprintf(stderr,
               "usage: rectool worker --redis URL [--name NAME] [--jobs N] [--visibility SECONDS] "
               "[--drain SECONDS]\n");
}

// Converts decimal seconds to whole milliseconds, truncating: "1.5" gives 1500 and "0.0005" gives
// 0. Empty text, trailing characters and negative numbers are rejected, leaving *ms untouched.
bool ParseSeconds(const std::string& text, long* ms) {
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || s < 0) return false;
  *ms = static_cast<long>(s * 1000);
  return true;
}

}  // namespace

int CmdWorker(const Args& args) {
  // "--child" is recognised only as the first argument; everything after it goes to the transfer
  // child unparsed.
  if (!args.empty() && args[0] == "--child") return RunTransferChild(Args(args.begin() + 1, args.end()));
  WorkerOptions opt;
  // The initialiser zero-fills the rest of the buffer, and gethostname may use at most 255 bytes,
  // so host[255] stays a terminator even on truncation.
  char host[256] = "worker";
  gethostname(host, sizeof(host) - 1);
  opt.name = std::string(host) + "-" + std::to_string(getpid());
  // Half the hardware threads, but at least 1: a reported concurrency of 0 or 1 yields 1.
  opt.jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--redis" && hasValue) {
      opt.url = args[++i];
    } else if (args[i] == "--name" && hasValue) {
      opt.name = args[++i];
    } else if (args[i] == "--jobs" && hasValue) {
      // atoi gives 0 for text that is not a number, which the check below rejects.
      opt.jobs = std::atoi(args[++i].c_str());
      if (opt.jobs < 1) {
        std::fprintf(stderr, "rectool worker: --jobs needs a positive number\n");
        return 2;
      }
    } else if (args[i] == "--visibility" && hasValue) {
      if (!ParseSeconds(args[++i], &opt.visibilityMs) || opt.visibilityMs < 1000) {
        std::fprintf(stderr, "rectool worker: --visibility needs at least 1 second\n");
        return 2;
      }
    } else if (args[i] == "--drain" && hasValue) {
      if (!ParseSeconds(args[++i], &opt.drainMs)) {
        std::fprintf(stderr, "rectool worker: --drain needs a number of seconds\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "rectool worker: unknown argument %s\n", args[i].c_str());
      WorkerUsage();
      return 2;
    }
  }
  if (opt.url.empty()) {
    WorkerUsage();
    return 2;
  }
  std::string error;
  // This connection only checks the server and ensures the consumer group exists; it is released
  // before any slot starts.
  std::unique_ptr<RedisJobQueue> queue = RedisJobQueue::Connect(opt.url, &error);
  if (!queue || !queue->EnsureGroup(&error)) {
    std::fprintf(stderr, "rectool worker: %s\n", error.c_str());
    return 1;
  }
  queue.reset();

  // SA_RESTART resumes interrupted system calls. Ignoring SIGPIPE makes writes to a closed pipe or
  // socket fail with an error instead of ending the process.
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::fprintf(stderr, "rectool worker %s: %d transfer%s at once, visibility timeout %.1f s\n", opt.name.c_str(),
               opt.jobs, opt.jobs == 1 ? "" : "s", opt.visibilityMs / 1000.0);
  std::vector<std::unique_ptr<WorkerSlot>> slots;
  std::vector<std::thread> threads;
  // There is one slot and one thread per job. Slots are held by unique_ptr, so the pointer each
  // thread gets stays valid as the vector grows.
  for (int i = 0; i < opt.jobs; ++i) {
    slots.push_back(std::make_unique<WorkerSlot>(opt, i, g_workerStop));
    threads.emplace_back(&WorkerSlot::Run, slots.back().get());
  }
  // Returns only once every slot's Run has returned, and exits with 0 even when stopped by a
  // signal.
  for (std::thread& t : threads) t.join();
  std::fprintf(stderr, "rectool worker %s: stopped\n", opt.name.c_str());
  return 0;
}
