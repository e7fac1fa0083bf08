// rectool worker: serves transfer jobs from the Redis queue, N at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "queue/RedisJobQueue.h"
#include "session/TransferProcess.h"
#include "queue/WorkerSlot.h"

namespace {

// Set by the signal handler and passed by reference to every WorkerSlot, which read it from their
// own threads; the atomic makes the handler's store visible to them.
std::atomic<bool> g_workerStop{false};

// Printed after an unknown or incomplete argument and when --redis is missing; it repeats the
// first two lines of the help text below.
const char kWorkerUsage[] =
    "usage: rectool worker --redis URL [--password-file FILE] --root DIR... [--name NAME] [--jobs N]\n"
    "                      [--visibility SECONDS] [--drain SECONDS] [--retry-delay SECONDS]\n";

const CommandHelpEntry kHelp("worker",
    "usage: rectool worker --redis URL [--password-file FILE] --root DIR... [--name NAME] [--jobs N]\n"
    "                      [--visibility SECONDS] [--drain SECONDS] [--retry-delay SECONDS]\n"
    "Runs the transfer jobs of the queue on the Redis server at URL\n"
    "(redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]), N at once, each in a child\n"
    "process. Progress (every tenth) goes to the stream rectool:progress, results\n"
    "to rectool:results (job, recording, worker, attempt, status, error, meaning,\n"
    "cut_short, files, durations_ms, seconds); a recording cut short is done\n"
    "(cut_short true); a job is acknowledged only once its result is out.\n"
    "Each job is transferred with the options it was submitted with (picture\n"
    "size, frame rate, bit rate, layout type, loudness).\n"
    "Outputs are renamed into DEST_DIR when the transfer is over.\n"
    "A job whose recording, destination or static picture lies outside every\n"
    "--root (after resolving symbolic links), or whose recording does not end in\n"
    "\".tmp\" or cannot be read, goes to the dead-letter stream rectool:dead at\n"
    "once. A missing recording or destination is retried after --retry-delay,\n"
    "doubled per attempt (at most the visibility timeout); a job that failed\n"
    "three attempts goes to the dead-letter stream at its fourth start.\n"
    "Options:\n"
    "  --password-file FILE   the password on the first line of FILE, when the URL\n"
    "                         has none (else REDISCLI_AUTH, if set)\n"
    "  --root DIR             jobs may read and write below DIR (repeatable; at\n"
    "                         least one; / allows every path)\n"
    "  --name NAME            unique among the workers (default HOST-PID)\n"
    "  --jobs N               transfers at once (default one per two cores)\n"
    "  --visibility SECONDS   a job whose worker shows no life this long is taken\n"
    "                         over by another worker (default 60)\n"
    "  --drain SECONDS        after SIGTERM or Ctrl-C, time running transfers get\n"
    "                         to finish before they are handed back (default 30)\n"
    "  --retry-delay SECONDS  wait before the second attempt of a failed job\n"
    "                         (default 10)\n"
    "Exit code 0 after a stop by signal.\n");

// Runs in signal context, so it only sets the flag; each slot notices it and drains.
void OnStop(int) { g_workerStop = true; }

void WorkerUsage() { std::fputs(kWorkerUsage, stderr); }

// Reads a non-negative decimal number of seconds, fractions allowed, into milliseconds,
// truncating: "1.5" gives 1500 and "0.0004" gives 0. Empty text or trailing characters such as
// "10s" are refused, and *ms is then left unchanged.
bool ParseSeconds(const std::string& text, long* ms) {
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  // end at the start means no digits were read; a nonzero *end means text follows the number.
  if (end == text.c_str() || *end != '\0' || s < 0) return false;
  *ms = static_cast<long>(s * 1000);
  return true;
}

}  // namespace

// Parses the options into WorkerOptions, checks the queue before any thread starts, then runs
// opt.jobs WorkerSlot threads until each returns after a stop signal. Exit codes are 2 for bad
// usage, 1 when the queue cannot be reached or prepared, and 0 after a stop.
int CmdWorker(const Args& args) {
  // With --child first, this process runs a single transfer with the remaining arguments and
  // serves no queue.
  if (!args.empty() && args[0] == "--child") return RunTransferChild(Args(args.begin() + 1, args.end()));
  WorkerOptions opt;
  // The rest of the buffer is zero-filled and gethostname is given one byte less, so the name
  // stays terminated even when truncated; if the call fails, "worker" remains, giving names like
  // "worker-1234".
  char host[256] = "worker";
  gethostname(host, sizeof(host) - 1);
  opt.name = std::string(host) + "-" + std::to_string(getpid());
  // hardware_concurrency() may report 0, and 1 core halves to 0, so max keeps at least one slot; 8
  // cores give 4.
  opt.jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
  std::string url, passwordFile, error;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that is the last argument, without its value, falls through to the
    // unknown-argument branch.
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--redis" && hasValue) {
      url = args[++i];
    } else if (args[i] == "--password-file" && hasValue) {
      passwordFile = args[++i];
    } else if (args[i] == "--root" && hasValue) {
      if (!opt.roots.Add(args[++i], &error)) {
        std::fprintf(stderr, "rectool worker: %s\n", error.c_str());
        return 2;
      }
    } else if (args[i] == "--retry-delay" && hasValue) {
      if (!ParseSeconds(args[++i], &opt.retryDelayMs)) {
        std::fprintf(stderr, "rectool worker: --retry-delay needs a number of seconds\n");
        return 2;
      }
    } else if (args[i] == "--name" && hasValue) {
      opt.name = args[++i];
    } else if (args[i] == "--jobs" && hasValue) {
      // atoi yields 0 for text such as "abc", which the check below refuses; "4x" is taken as 4.
      opt.jobs = std::atoi(args[++i].c_str());
      if (opt.jobs < 1) {
        std::fprintf(stderr, "rectool worker: --jobs needs a positive number\n");
        return 2;
      }
    } else if (args[i] == "--visibility" && hasValue) {
      // Below one second is refused, so 0.5 (500 ms) fails here.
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
      std::fprintf(stderr, "rectool worker: unknown argument %s\n", RedisUrl::Redact(args[i]).c_str());
      WorkerUsage();
      return 2;
    }
  }
  // These checks follow the loop, so options may come in any order.
  if (url.empty()) {
    WorkerUsage();
    return 2;
  }
  if (opt.roots.Empty()) {
    std::fprintf(stderr, "rectool worker: give at least one --root DIR (where jobs may read and write; / for any)\n");
    return 2;
  }
  if (!opt.url.Parse(url, passwordFile, &error)) {
    std::fprintf(stderr, "rectool worker: %s\n", error.c_str());
    return 2;
  }
  // A probe connection only: it confirms the server answers and the consumer group exists, then is
  // released; the slots receive just opt.
  std::unique_ptr<RedisJobQueue> queue = RedisJobQueue::Connect(opt.url, &error);
  if (!queue || !queue->EnsureGroup(&error)) {
    std::fprintf(stderr, "rectool worker: %s\n", error.c_str());
    return 1;
  }
  queue.reset();

  // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR; the
  // stop is seen through g_workerStop. Handlers are installed only after setup, so a signal during
  // setup still ends the process at once.
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A write to a closed socket or pipe then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  std::fprintf(stderr, "rectool worker %s: %d transfer%s at once, visibility timeout %.1f s\n", opt.name.c_str(),
               opt.jobs, opt.jobs == 1 ? "" : "s", opt.visibilityMs / 1000.0);
  // The slots sit behind unique_ptr so the pointers given to the threads stay valid while the
  // vector grows.
  std::vector<std::unique_ptr<WorkerSlot>> slots;
  std::vector<std::thread> threads;
  for (int i = 0; i < opt.jobs; ++i) {
    slots.push_back(std::make_unique<WorkerSlot>(opt, i, g_workerStop));
    threads.emplace_back(&WorkerSlot::Run, slots.back().get());
  }
  // Returns once every slot's Run has returned; the slots are destroyed only after the joins.
  for (std::thread& t : threads) t.join();
  std::fprintf(stderr, "rectool worker %s: stopped\n", opt.name.c_str());
  return 0;
}
