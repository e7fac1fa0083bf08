// One of a worker's N transfer slots: takes a job from the queue, runs it in
// a child process, keeps the job claimed while it runs, and publishes its
// progress and result. Each slot runs on a thread of its own with a Redis
// connection of its own.
#ifndef RECTOOL_WORKERSLOT_H
#define RECTOOL_WORKERSLOT_H

#include <atomic>
#include <memory>
#include <string>

#include "queue/RedisJobQueue.h"
#include "queue/RedisUrl.h"
#include "queue/WorkerRoots.h"

class JobStaging;
class TransferProcess;

struct WorkerOptions {
  RedisUrl url;
  std::string name;         // unique among the workers on one queue
  int jobs = 1;             // slots, i.e. transfers at once
  long visibilityMs = 60000;  // a job whose holder shows no life this long is taken over
  long drainMs = 30000;     // after SIGTERM, time running transfers get to finish
  long retryDelayMs = 10000;  // before the second attempt of a failed job; doubles per attempt
  WorkerRoots roots;        // where jobs may read and write
};

class WorkerSlot {
 public:
  // stop: set by the signal handler; borrowed, outlives the slot.
  WorkerSlot(const WorkerOptions& options, int index, const std::atomic<bool>& stop);
  // Takes and runs jobs until stop is set, then returns once the running
  // transfer has finished or been handed back.
  void Run();

 private:
  bool EnsureConnected();
  // About a second, shorter if a stop comes.
  void Pause() const;
  // How a transfer child ended.
  struct ChildEnd {
    std::string setupCode;   // the transfer could not start
    std::string resultLine;  // "ERROR_ID SECONDS"; empty: no result
    bool handedBack = false; // stopped by the worker after the drain time
    bool lost = false;       // another worker took the job over
    int status = 0;          // wait status
  };
  // The job's paths, resolved and inside the roots.
  struct JobPaths {
    std::string recording, destDir, staticPicture;
  };
  void RunJob(const TransferJob& job);
  // Checks the job's paths. False when the job was dead-lettered (refused)
  // or handed back for a later attempt (something is missing).
  bool ResolvePaths(const TransferJob& job, JobPaths* paths);
  // Relays progress, keeps the job claimed and stops the child on a stop.
  ChildEnd Supervise(const TransferJob& job, TransferProcess& child);
  void PublishResult(const TransferJob& job, const std::string& resultLine, JobStaging& staging);
  void DeadLetter(const TransferJob& job, const std::string& reason);
  void FailAttempt(const TransferJob& job, const std::string& reason);
  void Log(const TransferJob& job, const std::string& text) const;

  const WorkerOptions& m_options;
  const std::string m_consumer;
  const std::atomic<bool>& m_stop;
  std::unique_ptr<RedisJobQueue> m_queue;  // owned; null while disconnected
};

#endif  // RECTOOL_WORKERSLOT_H
