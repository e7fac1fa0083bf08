// rectool jobs: what the transfer queue holds, job by job.
#include <cstdio>
#include <map>
#include <memory>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "queue/RedisJobQueue.h"
#include "queue/RedisUrl.h"

namespace {

// Help text for "jobs".
const CommandHelpEntry kHelp("jobs",
    "usage: rectool jobs --redis URL [--password-file FILE]\n"
    "Shows every job of the queue on the Redis server at URL: queued (with the\n"
    "reason of a retry), running (by which worker, how far), done or failed\n"
    "(error id and meaning, or the reason), and the count of each. The password\n"
    "comes from the URL, else from FILE's first line, else from REDISCLI_AUTH.\n");

}  // namespace

int CmdJobs(const Args& args) {
  std::string url, passwordFile;
  // Any unrecognised argument, including --redis or --password-file without a following value,
  // clears url and stops the loop. That leads to the usage message and exit code 2.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--redis" && i + 1 < args.size()) {
      url = args[++i];
    } else if (args[i] == "--password-file" && i + 1 < args.size()) {
      passwordFile = args[++i];
    } else {
      // The argument is printed through RedisUrl::Redact, not as typed.
      std::fprintf(stderr, "rectool jobs: unknown argument %s\n", RedisUrl::Redact(args[i]).c_str());
      url.clear();
      break;
    }
  }
  if (url.empty()) {
    std::fprintf(stderr, "usage: rectool jobs --redis URL [--password-file FILE]\n");
    return 2;
  }
  std::string error;
  RedisUrl server;
  std::unique_ptr<RedisJobQueue> queue;
  // A connection is tried only when the URL parses. Either failure leaves queue null with error
  // set, which gives exit code 1.
  if (server.Parse(url, passwordFile, &error)) queue = RedisJobQueue::Connect(server, &error);
  std::vector<JobView> jobs;
  if (!queue || !queue->ListJobs(&jobs, &error)) {
    std::fprintf(stderr, "rectool jobs: %s\n", error.c_str());
    return 1;
  }
  // std::map's operator[] starts each count at zero, so a state with no jobs prints 0. States
  // other than the four named are counted but not shown.
  std::map<std::string, int> count;
  std::printf("%-17s %-8s %-24s %-8s %s\n", "JOB", "STATE", "WORKER", "PROGRESS", "RECORDING / OUTCOME");
  for (const JobView& j : jobs) {
    ++count[j.state];
    std::string progress = j.progress;
    // A holder quiet this long has probably died; its job will be taken over.
    if (j.state == "running" && j.idleMs >= 10000) progress += " (" + std::to_string(j.idleMs / 1000) + " s quiet)";
    std::printf("%-17s %-8s %-24s %-8s %s%s%s\n", j.id.c_str(), j.state.c_str(), j.worker.c_str(), progress.c_str(),
                j.recording.c_str(), j.detail.empty() ? "" : "  -> ", j.detail.c_str());
  }
  std::printf("queued %d, running %d, done %d, failed %d\n", count["queued"], count["running"], count["done"],
              count["failed"]);
  return 0;
}
