/*
 * Runs queued transfer jobs one at a time for one slot. Run loops until the stop flag is set: it
 * reconnects after errors, takes a job with a bounded wait and passes it to RunJob. RunJob checks
 * the attempt count and the job's paths, stages the recording and starts a child process.
 * Supervise reads the child's lines, relays progress, keeps the claim alive with heartbeats and
 * sends SIGTERM, then SIGKILL, after a stop. Most outcomes end in Finish (a result or a dead
 * letter) or in HandBack (a later attempt). m_queue is the one connection; it is set to null on
 * errors and rebuilt by EnsureConnected.
 */
#include "queue/WorkerSlot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "queue/JobStaging.h"
#include "media/MediaDuration.h"
#include "session/TransferProcess.h"
#include "session/TransferRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

// RunJob dead-letters any job whose attempt number is above this, so attempts 1 to 3 run and a
// fourth take only records the failure.
const long kMaxAttempts = 3;
const long kTakeWaitMs = 1000;  // longest wait for a new job, so a stop is seen soon
// The read timeout in Supervise and the sleep step of Pause; five of these steps make Pause's one
// second.
const int kPollMs = 200;
// A child told to stop gets this long to end before it is killed: its
// files are thrown away anyway.
const long kChildStopGraceMs = 2000;

// Uses the steady clock, so changes to the wall clock do not affect heartbeat or stop timing.
long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Empty when the recording can be opened for reading; the reason otherwise
// (*missing: it is not there).
std::string RecordingProblem(const std::string& path, bool* missing) {
  *missing = false;
  // Opening the file, rather than only calling stat, also proves it can be read; the errno from
  // open decides between missing and unreadable.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    *missing = errno == ENOENT;
    if (*missing) return "the recording " + path + " does not exist";
    return "the recording " + path + " cannot be read: " + std::strerror(errno);
  }
  struct stat st;
  std::string problem;
  // fstat runs on the descriptor already open, so the type check applies to the very file that was
  // opened. A directory can be opened read-only, so this is where it is caught.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) problem = "the recording " + path + " is not a regular file";
  // Reached on every path after a successful open, so the descriptor is never left open.
  close(fd);
  return problem;
}

// Used when the child gave no result line: a death by signal reports the signal number, any other
// end reports the exit status.
std::string ExitText(int status) {
  if (WIFSIGNALED(status)) return "the transfer process was killed by signal " + std::to_string(WTERMSIG(status));
  return "the transfer process ended with status " + std::to_string(WEXITSTATUS(status)) + " and no result";
}

}  // namespace

// The consumer name is the worker name plus the slot index, for example "w.2", so slots of one
// worker never share a consumer.
WorkerSlot::WorkerSlot(const WorkerOptions& options, int index, const std::atomic<bool>& stop)
    : m_options(options), m_consumer(options.name + "." + std::to_string(index)), m_stop(stop) {}

void WorkerSlot::Log(const TransferJob& job, const std::string& text) const {
  std::fprintf(stderr, "%s: job %s: %s\n", m_consumer.c_str(), job.id.c_str(), text.c_str());
}

// Returns true at once when a connection exists. Otherwise it connects and makes sure the consumer
// group exists. On any failure it logs the error and pauses about a second, so Run's loop does not
// spin.
bool WorkerSlot::EnsureConnected() {
  if (m_queue) return true;
  std::string error;
  m_queue = RedisJobQueue::Connect(m_options.url, &error);
  // The group is made again if the server lost it (restarted without persistence).
  if (m_queue && m_queue->EnsureGroup(&error)) return true;
  // Also drops a connection that succeeded when only EnsureGroup failed, so the next call starts
  // over.
  m_queue.reset();
  std::fprintf(stderr, "%s: %s; trying again\n", m_consumer.c_str(), error.c_str());
  Pause();
  return false;
}

void WorkerSlot::Pause() const {
  // At most five steps of kPollMs, ending early once stop is set.
  for (int i = 0; i < 5 && !m_stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

void WorkerSlot::Run() {
  // The flag is checked only between jobs; a running job is ended by Supervise's own drain
  // handling.
  while (!m_stop.load()) {
    if (!EnsureConnected()) continue;
    TransferJob job;
    std::string error;
    // kTakeWaitMs bounds the blocking take, so an idle slot checks the stop flag about once a
    // second.
    switch (m_queue->TakeJob(m_consumer, m_options.visibilityMs, kTakeWaitMs, &job, &error)) {
      case RedisJobQueue::Take::kJob:
        RunJob(job);
        break;
      case RedisJobQueue::Take::kNone:
        break;
      case RedisJobQueue::Take::kError:
        std::fprintf(stderr, "%s: %s\n", m_consumer.c_str(), error.c_str());
        // Drops the connection, so the next pass reconnects through EnsureConnected.
        m_queue.reset();
        Pause();
        break;
    }
  }
}

void WorkerSlot::DeadLetter(const TransferJob& job, const std::string& reason) {
  Log(job, "dead letter: " + reason);
  const Fields result = {{"job", job.id},           {"recording", job.recording},
                         {"worker", m_consumer},    {"attempt", std::to_string(job.attempt)},
                         {"status", "failed"},      {"reason", reason}};
  if (!m_queue->Finish(job, m_consumer, result, true)) Log(job, "the dead letter could not be published");
}

void WorkerSlot::FailAttempt(const TransferJob& job, const std::string& reason) {
  // Back off: what is missing now (a mount, a file still being copied) may
  // be there in a while. Doubles per attempt, at most the visibility timeout.
  long delayMs = m_options.retryDelayMs;
  // Starts at retryDelayMs and doubles once per earlier attempt, stopping once the delay reaches
  // the visibility timeout. Example with 10000 and 60000: attempt 1 waits 10 s, attempt 2 waits 20
  // s, attempt 3 waits 40 s, and a fourth would be 80 s, cut to 60 s on the next line.
  for (long a = 1; a < job.attempt && delayMs < m_options.visibilityMs; ++a) delayMs *= 2;
  delayMs = std::min(delayMs, m_options.visibilityMs);
  char delayText[32];
  std::snprintf(delayText, sizeof(delayText), "%.1f", delayMs / 1000.0);
  Log(job, "attempt " + std::to_string(job.attempt) + " failed: " + reason + "; retry in " + delayText + " s");
  // A failed hand-back is only logged; the job stays as the queue holds it.
  if (!m_queue->HandBack(job, m_consumer, true, reason, delayMs, m_options.visibilityMs))
    Log(job, "the job could not be handed back");
}

bool WorkerSlot::ResolvePaths(const TransferJob& job, JobPaths* paths) {
  // Ties each given path to its label and its output field, so one loop checks all three paths.
  struct Wanted {
    const std::string& given;
    const char* what;
    std::string* resolved;
  } const kWanted[] = {{job.recording, "the recording", &paths->recording},
                       {job.destDir, "the destination", &paths->destDir},
                       {job.staticPicture, "the static picture", &paths->staticPicture}};
  for (const Wanted& w : kWanted) {
    // Only the static picture is optional: when it is empty it is skipped and paths->staticPicture
    // stays empty. An empty recording or destination still goes to Check.
    if (w.given.empty() && w.resolved == &paths->staticPicture) continue;
    std::string reason;
    // kMissing hands the job back for a later attempt; kRefused dead-letters it at once, because
    // another attempt would be refused as well.
    switch (m_options.roots.Check(w.given, w.what, w.resolved, &reason)) {
      case WorkerRoots::Verdict::kAllowed:
        break;
      case WorkerRoots::Verdict::kMissing:
        FailAttempt(job, reason);
        return false;
      case WorkerRoots::Verdict::kRefused:
        DeadLetter(job, "refused: " + reason);
        return false;
    }
  }
  // The library names its output after the recording; anything else is not one.
  if (!EndsWith(job.recording, ".tmp") || !EndsWith(paths->recording, ".tmp")) {
    DeadLetter(job, "refused: the recording " + job.recording +
                        (paths->recording == job.recording ? "" : " (really " + paths->recording + ")") +
                        " does not end in .tmp");
    return false;
  }
  bool missing = false;
  // Checks the resolved path, the file that will actually be read.
  const std::string problem = RecordingProblem(paths->recording, &missing);
  if (missing) {
    FailAttempt(job, problem);
    return false;
  }
  if (!problem.empty()) {
    // Unreadable or not a file: another attempt would find the same.
    DeadLetter(job, problem);
    return false;
  }
  // The shared file system may be missing on this machine only: retry.
  struct stat dest;
  // stat follows links, so a link to a directory passes; access checks write permission with the
  // process's real ids.
  if (stat(paths->destDir.c_str(), &dest) != 0 || !S_ISDIR(dest.st_mode) ||
      access(paths->destDir.c_str(), W_OK) != 0) {
    FailAttempt(job, "the destination " + job.destDir + " is not a writable directory");
    return false;
  }
  return true;
}

void WorkerSlot::RunJob(const TransferJob& job) {
  if (job.attempt > kMaxAttempts) {
    // An empty lastError means no earlier attempt left a reason, which the message treats as a
    // worker that stopped answering.
    const std::string last = job.lastError.empty() ? "the worker running it stopped answering" : job.lastError;
    DeadLetter(job, "failed " + std::to_string(kMaxAttempts) + " attempts; the last: " + last);
    return;
  }
  if (job.attempt > 1) Log(job, "attempt " + std::to_string(job.attempt));
  JobPaths paths;
  if (!ResolvePaths(job, &paths)) return;
  JobStaging staging(paths.destDir, job.id, m_consumer);
  TransferProcess child;
  std::string error;
  // Any failure to stage the recording or to start the child goes to a later attempt. The child
  // reads the staged link and writes into the staging directory, so nothing reaches the
  // destination before Promote.
  if (!staging.Prepare(job.recording, paths.recording, &error) ||
      !child.Start(staging.LinkedRecording(), staging.Dir(), job.wav, paths.staticPicture, job.options, &error)) {
    FailAttempt(job, error);
    return;
  }
  Log(job, "transferring " + job.recording);
  const ChildEnd end = Supervise(job, child);
  // Nothing is published or handed back: the job now belongs to the worker that took it over.
  if (end.lost) return;
  if (end.handedBack) {
    staging.Remove();
    Log(job, "stopped and handed back");
    // Unlike FailAttempt, this hands the job back with the flag false, no reason and no delay.
    if (!m_queue->HandBack(job, m_consumer, false, "", 0, m_options.visibilityMs))
      Log(job, "the job could not be handed back");
    return;
  }
  // A setup line wins over any result line. The code is read with atoi, so text that is not a
  // number reads as 0.
  if (!end.setupCode.empty()) {
    FailAttempt(job, "the transfer could not start: " +
                         SetupFailureText(job.recording, static_cast<u16>(std::atoi(end.setupCode.c_str()))));
    return;
  }
  // With no setup line and no result line, only the wait status can say what happened.
  if (end.resultLine.empty()) {
    FailAttempt(job, ExitText(end.status));
    return;
  }
  PublishResult(job, end.resultLine, staging);
}

WorkerSlot::ChildEnd WorkerSlot::Supervise(const TransferJob& job, TransferProcess& child) {
  ChildEnd end;
  // Heartbeats every third of the visibility timeout, and never more often than every 200 ms.
  // Example: 60000 ms gives a beat every 20000 ms, so one lost beat does not yet give the job
  // away.
  const long beatMs = std::max(200L, m_options.visibilityMs / 3);
  Clock::time_point lastBeat = Clock::now();
  Clock::time_point stopSeen, stopSent;
  bool stopping = false, killed = false;
  std::vector<std::string> lines;
  // Loops until ReadLines reports the child's output closed. Each pass waits at most kPollMs, so
  // the timers below are checked at about that rate.
  for (bool open = true; open;) {
    lines.clear();
    open = child.ReadLines(kPollMs, &lines);
    for (const std::string& line : lines) {
      // Lines are matched by prefix. If a setup or result line comes more than once, the last one
      // wins.
      if (line.compare(0, 9, "progress ") == 0) {
        m_queue->PublishProgress(job, m_consumer, std::atoi(line.c_str() + 9));
      } else if (line.compare(0, 6, "setup ") == 0) {
        end.setupCode = line.substr(6);
      } else if (line.compare(0, 7, "result ") == 0) {
        end.resultLine = line.substr(7);
      }
    }
    // Once the job is lost, no more heartbeats are sent.
    if (!end.lost && MsSince(lastBeat) >= beatMs) {
      lastBeat = Clock::now();
      const RedisJobQueue::Hold hold = m_queue->Heartbeat(m_consumer, job.id);
      if (hold == RedisJobQueue::Hold::kLost) {
        // Taken over by another worker (we were silent too long): its result counts.
        Log(job, "the job was taken over by another worker; stopping");
        end.lost = true;
        // Killed at once, since anything it writes would be dropped.
        child.Signal(SIGKILL);
      } else if (hold == RedisJobQueue::Hold::kUnknown) {
        // The transfer goes on; the server may be back by its end.
        std::string why;
        // On kUnknown a new connection replaces the old one only if it connects; otherwise the old
        // one is kept and the next beat tries again.
        if (auto again = RedisJobQueue::Connect(m_options.url, &why)) m_queue = std::move(again);
      }
    }
    // The drain clock starts when the stop is first seen.
    if (m_stop.load() && !stopping) {
      stopping = true;
      stopSeen = Clock::now();
    }
    // Example with drainMs 30000: SIGTERM goes out 30 s after the stop and SIGKILL 2 s after that.
    // A child that ends within the drain time leaves the loop normally, and its result is
    // published.
    if (stopping && !end.handedBack && !end.lost && MsSince(stopSeen) >= m_options.drainMs) {
      end.handedBack = true;
      stopSent = Clock::now();
      child.Signal(SIGTERM);
    }
    // The killed flag makes sure SIGKILL is sent only once.
    if (end.handedBack && !killed && MsSince(stopSent) >= kChildStopGraceMs) {
      Log(job, "the transfer process did not stop in time; killing it");
      killed = true;
      child.Signal(SIGKILL);
    }
  }
  // Called after the output has closed; reaps the child and keeps its wait status for ExitText.
  end.status = child.Wait();
  return end;
}

void WorkerSlot::PublishResult(const TransferJob& job, const std::string& resultLine, JobStaging& staging) {
  unsigned errorId = 0;
  double seconds = 0;
  int cutShort = 0;
  // Reads "ERROR_ID SECONDS CUT_SHORT"; any field that is missing or fails to parse ends up 0.
  std::istringstream(resultLine) >> errorId >> seconds >> cutShort;
  // A worker that was too slow to show life must not move files over the
  // ones of the worker that took the job over.
  if (m_queue->Heartbeat(m_consumer, job.id) == RedisJobQueue::Hold::kLost) {
    Log(job, "the job was taken over by another worker; its files are dropped");
    return;
  }
  // A recording cut short is done: running it again would give the same.
  const bool done = errorId == 0 || cutShort != 0;
  // When cutShort is set, its text is shown even if errorId is not 0.
  const std::string meaning = cutShort != 0 ? CutShortText() : TransferErrorText(errorId);
  std::vector<std::string> finals;
  std::string error;
  // Promote moves the staged files to their final names; if it fails, the job is tried again.
  if (!staging.Promote(&finals, &error)) {
    FailAttempt(job, error);
    return;
  }
  std::string files, durations;
  // Files are joined by newlines and durations by spaces, in the same order, so the nth duration
  // belongs to the nth file.
  for (const std::string& f : finals) {
    files += (files.empty() ? "" : "\n") + f;
    durations += (durations.empty() ? "" : " ") + std::to_string(MediaDurationMs(f));
  }
  char secondsText[32];
  std::snprintf(secondsText, sizeof(secondsText), "%.3f", seconds);
  // A "failed" result here is still sent through Finish with the flag false, not as a dead letter
  // and not for another attempt.
  const Fields result = {{"job", job.id},
                         {"recording", job.recording},
                         {"worker", m_consumer},
                         {"attempt", std::to_string(job.attempt)},
                         {"status", done ? "done" : "failed"},
                         {"error", std::to_string(errorId)},
                         {"meaning", meaning},
                         {"cut_short", cutShort != 0 ? "true" : "false"},
                         {"files", files},
                         {"durations_ms", durations},
                         {"seconds", secondsText}};
  // Passes false where DeadLetter passes true.
  if (m_queue->Finish(job, m_consumer, result, false))
    Log(job, "error id " + std::to_string(errorId) + " (" + meaning + ") in " + secondsText + " s");
  else
    Log(job, "the result could not be published; another worker will run the job again");
}
