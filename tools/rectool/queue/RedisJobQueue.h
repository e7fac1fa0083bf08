// The transfer job queue on Redis Streams: a jobs stream read through one
// consumer group, a results stream, a progress stream and a dead-letter
// stream. A job stays in the group's pending list until its result is
// published; publishing and acknowledging happen in one server-side script,
// so a job never gets two results even when two workers raced for it.
#ifndef RECTOOL_REDISJOBQUEUE_H
#define RECTOOL_REDISJOBQUEUE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct redisContext;
struct redisReply;
class RedisUrl;

struct TransferJob {
  std::string id;             // stream entry id
  std::string recording;      // absolute path of the .tmp file
  std::string destDir;        // absolute path of the destination directory
  bool wav = false;
  std::string staticPicture;  // empty: black windows
  // Transfer options as given on the command line (TransferOptions::ToArgs).
  std::vector<std::string> options;
  long attempt = 0;           // number of this attempt, from 1
  std::string lastError;      // why the previous attempt failed, if it did
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// One job as `rectool jobs` shows it.
struct JobView {
  std::string id;
  std::string recording;
  std::string state;     // queued, running, done, failed
  std::string worker;    // running: the consumer holding it
  std::string progress;  // running: last published percentage
  long idleMs = 0;       // running: since the holder last showed life
  std::string detail;    // done/failed: error id and meaning, or the reason
};

// Not thread-safe: one queue object (one connection) per thread.
class RedisJobQueue {
 public:
  enum class Take { kJob, kNone, kError };
  enum class Hold { kOurs, kLost, kUnknown };

  // Connects and logs in (AUTH [USER] PASSWORD when the URL has a
  // password). Null with *error (no password in it) on failure.
  static std::unique_ptr<RedisJobQueue> Connect(const RedisUrl& url, std::string* error);
  ~RedisJobQueue();

  // Creates the jobs stream and the consumer group unless they exist.
  bool EnsureGroup(std::string* error);
  // Adds a job; *id receives its entry id.
  bool Submit(const TransferJob& job, std::string* id, std::string* error);
  // Claims a job whose holder has shown no life for visibilityMs (looking
  // through the whole pending list), else waits up to blockMs for a new
  // one. Counts the attempt.
  Take TakeJob(const std::string& consumer, long visibilityMs, long blockMs, TransferJob* job, std::string* error);
  // Keeps the job from being claimed by others. kLost: another worker holds
  // it now; kUnknown: the server did not answer.
  Hold Heartbeat(const std::string& consumer, const std::string& id);
  void PublishProgress(const TransferJob& job, const std::string& consumer, int percent);
  // Publishes the result (and, if deadLetter, the dead-letter entry) and
  // acknowledges the job, all at once. False: the job is no longer ours
  // (nothing published) or the server failed.
  bool Finish(const TransferJob& job, const std::string& consumer, const Fields& result, bool deadLetter);
  // Lets another worker claim the job, at once (delayMs 0) or after delayMs
  // (for workers with a visibility timeout of visibilityMs; at most that).
  // counted: the attempt failed (reason kept for the next one); otherwise
  // it does not count.
  bool HandBack(const TransferJob& job, const std::string& consumer, bool counted, const std::string& reason,
                long delayMs, long visibilityMs);

  bool ListJobs(std::vector<JobView>* jobs, std::string* error);
  // Entries of the results stream (or the dead-letter stream), oldest first.
  bool ReadStream(const std::string& which, std::vector<Fields>* entries, std::string* error);

  static const char* ResultsStream();
  static const char* DeadLetterStream();

 private:
  struct ReplyDeleter {
    void operator()(redisReply* r) const;
  };
  using Reply = std::unique_ptr<redisReply, ReplyDeleter>;
  struct ContextDeleter {
    void operator()(redisContext* c) const;
  };

  explicit RedisJobQueue(redisContext* ctx) : m_ctx(ctx) {}
  // Null, with *error, on a connection failure or an error reply.
  Reply Command(const std::vector<std::string>& argv, std::string* error);
  bool FillJob(const redisReply* entry, TransferJob* job);

  std::unique_ptr<redisContext, ContextDeleter> m_ctx;  // owned connection
};

#endif  // RECTOOL_REDISJOBQUEUE_H
