#include "queue/RedisJobQueue.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "queue/RedisUrl.h"

namespace {

const char kJobs[] = "rectool:jobs";
const char kGroup[] = "rectool-workers";
const char kResults[] = "rectool:results";
const char kDead[] = "rectool:dead";
// A server that does not answer (a dropped link, a host that swallows the
// packets) must not hang a worker or a submit for ever: the connection and
// every reply are awaited this long, a blocking read this long beyond its
// own wait. After a timeout the connection is given up and made anew.
constexpr long kReplyWaitMs = 15000;

timeval TimeVal(long ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}
const char kProgress[] = "rectool:progress";
const char kAttempts[] = "rectool:attempts";   // job id -> attempts started and not handed back
const char kRunning[] = "rectool:running";     // job id -> last percentage
const char kLastError[] = "rectool:lasterror"; // job id -> why the last attempt failed
// The progress stream is for watching, not for history.
const char kProgressMaxLen[] = "10000";

// Every script first checks that the job is still pending with this consumer:
// a worker that was taken for dead must not act on a job another one holds.
const char kOwnerCheck[] =
    "local p = redis.call('XPENDING', KEYS[1], ARGV[1], ARGV[2], ARGV[2], 1)\n"
    "if #p == 0 or p[1][2] ~= ARGV[3] then return 0 end\n";

const std::string kHeartbeatScript = std::string(kOwnerCheck) +
    "redis.call('XCLAIM', KEYS[1], ARGV[1], ARGV[3], 0, ARGV[2], 'JUSTID')\n"
    "return 1\n";

const std::string kFinishScript = std::string(kOwnerCheck) +
    "local f = {}\n"
    "for i = 5, #ARGV do f[#f + 1] = ARGV[i] end\n"
    "redis.call('XADD', KEYS[2], '*', unpack(f))\n"
    "if ARGV[4] == '1' then redis.call('XADD', KEYS[3], '*', unpack(f)) end\n"
    "redis.call('XACK', KEYS[1], ARGV[1], ARGV[2])\n"
    "redis.call('HDEL', KEYS[4], ARGV[2])\n"
    "redis.call('HDEL', KEYS[5], ARGV[2])\n"
    "redis.call('HDEL', KEYS[6], ARGV[2])\n"
    "return 1\n";

// IDLE makes the entry claimable at once by any worker's XAUTOCLAIM.
const char kHandedBackIdleMs[] = "1000000000";
const long kHandedBackIdleMin = 500000000;  // idler than this: handed back, not held
const std::string kHandBackScript = std::string(kOwnerCheck) +
    "if ARGV[4] == '1' then redis.call('HSET', KEYS[4], ARGV[2], ARGV[5])\n"
    "else redis.call('HINCRBY', KEYS[3], ARGV[2], -1) end\n"
    "redis.call('HDEL', KEYS[2], ARGV[2])\n"
    "redis.call('XCLAIM', KEYS[1], ARGV[1], ARGV[3], 0, ARGV[2], 'IDLE', ARGV[6], 'JUSTID')\n"
    "return 1\n";

std::string Str(const redisReply* r) {
  if (r == nullptr) return std::string();
  if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
    return std::string(r->str, r->len);
  if (r->type == REDIS_REPLY_INTEGER) return std::to_string(r->integer);
  return std::string();
}

const redisReply* Elem(const redisReply* r, size_t i) {
  if (r == nullptr || r->type != REDIS_REPLY_ARRAY || i >= r->elements)
    return nullptr;
  return r->element[i];
}

// A stream entry [id, [field, value, ...]] as its field list.
Fields EntryFields(const redisReply* entry) {
  Fields out;
  const redisReply* kv = Elem(entry, 1);
  for (size_t i = 0; kv != nullptr && i + 1 < kv->elements; i += 2)
    out.emplace_back(Str(kv->element[i]), Str(kv->element[i + 1]));
  return out;
}

std::string Field(const Fields& f, const std::string& name) {
  for (const auto& kv : f)
    if (kv.first == name) return kv.second;
  return std::string();
}

}  // namespace

void RedisJobQueue::ReplyDeleter::operator()(redisReply* r) const { freeReplyObject(r); }
void RedisJobQueue::ContextDeleter::operator()(redisContext* c) const { redisFree(c); }

const char* RedisJobQueue::ResultsStream() { return kResults; }
const char* RedisJobQueue::DeadLetterStream() { return kDead; }

std::unique_ptr<RedisJobQueue> RedisJobQueue::Connect(const RedisUrl& url, std::string* error) {
  redisContext* ctx = redisConnectWithTimeout(url.Host().c_str(), url.Port(), TimeVal(kReplyWaitMs));
  if (ctx != nullptr && !ctx->err) redisSetTimeout(ctx, TimeVal(kReplyWaitMs));
  if (ctx == nullptr || ctx->err) {
    *error = "cannot connect to " + url.Host() + ":" + std::to_string(url.Port()) +
             (ctx ? std::string(": ") + ctx->errstr : "");
    if (ctx) redisFree(ctx);
    return nullptr;
  }
  std::unique_ptr<RedisJobQueue> q(new RedisJobQueue(ctx));
  if (!url.Password().empty()) {
    // An ACL user logs in with its name; without one, as the default user.
    std::vector<std::string> auth = {"AUTH"};
    if (!url.User().empty()) auth.push_back(url.User());
    auth.push_back(url.Password());
    std::string why;
    if (!q->Command(auth, &why)) {
      *error = "cannot log in to " + url.Redacted() + " as " + (url.User().empty() ? "the default user" : url.User()) +
               ": " + why;
      return nullptr;
    }
  }
  if (!url.Db().empty() && !q->Command({"SELECT", url.Db()}, error)) return nullptr;
  return q;
}

RedisJobQueue::~RedisJobQueue() = default;

RedisJobQueue::Reply RedisJobQueue::Command(const std::vector<std::string>& argv, std::string* error) {
  std::vector<const char*> ptrs;
  std::vector<size_t> lens;
  for (const std::string& a : argv) {
    ptrs.push_back(a.data());
    lens.push_back(a.size());
  }
  Reply r(static_cast<redisReply*>(
      redisCommandArgv(m_ctx.get(), static_cast<int>(argv.size()), ptrs.data(), lens.data())));
  if (!r) {
    // A read that timed out reports the socket's EAGAIN: say what it means.
    const bool timedOut = m_ctx->err == REDIS_ERR_IO && std::strcmp(m_ctx->errstr, std::strerror(EAGAIN)) == 0;
    if (error)
      *error = timedOut ? "redis: no answer from the server within " + std::to_string(kReplyWaitMs / 1000) + " s"
                        : std::string("redis: ") + (m_ctx->err ? m_ctx->errstr : "no reply");
    return nullptr;
  }
  if (r->type == REDIS_REPLY_ERROR) {
    if (error) *error = "redis: " + std::string(r->str, r->len);
    return nullptr;
  }
  return r;
}

bool RedisJobQueue::EnsureGroup(std::string* error) {
  std::string e;
  if (Command({"XGROUP", "CREATE", kJobs, kGroup, "0", "MKSTREAM"}, &e)) return true;
  if (e.find("BUSYGROUP") != std::string::npos) return true;
  *error = e;
  return false;
}

bool RedisJobQueue::Submit(const TransferJob& job, std::string* id, std::string* error) {
  std::vector<std::string> argv = {"XADD", kJobs, "*", "recording", job.recording, "dest", job.destDir,
                                   "wav", job.wav ? "1" : "0"};
  if (!job.staticPicture.empty()) {
    argv.push_back("static_picture");
    argv.push_back(job.staticPicture);
  }
  if (!job.options.empty()) {
    // The options' values hold no spaces.
    std::string joined;
    for (const std::string& o : job.options) joined += (joined.empty() ? "" : " ") + o;
    argv.push_back("options");
    argv.push_back(joined);
  }
  Reply r = Command(argv, error);
  if (!r) return false;
  *id = Str(r.get());
  return true;
}

bool RedisJobQueue::FillJob(const redisReply* entry, TransferJob* job) {
  const Fields f = EntryFields(entry);
  job->id = Str(Elem(entry, 0));
  job->recording = Field(f, "recording");
  job->destDir = Field(f, "dest");
  job->wav = Field(f, "wav") == "1";
  job->staticPicture = Field(f, "static_picture");
  std::istringstream options(Field(f, "options"));
  for (std::string o; options >> o;) job->options.push_back(o);
  return !job->id.empty() && !f.empty();
}

RedisJobQueue::Take RedisJobQueue::TakeJob(const std::string& consumer, long visibilityMs, long blockMs,
                                           TransferJob* job, std::string* error) {
  *job = TransferJob();
  // Abandoned jobs first: they have waited longest. One call looks at no
  // more than ten entries per COUNT of the pending list, so follow the
  // cursor through the whole list.
  Reply claimed;
  const redisReply* entry = nullptr;
  for (std::string cursor = "0-0";;) {
    claimed = Command({"XAUTOCLAIM", kJobs, kGroup, consumer, std::to_string(visibilityMs), cursor, "COUNT", "1"},
                      error);
    if (!claimed) return Take::kError;
    entry = Elem(Elem(claimed.get(), 1), 0);
    cursor = Str(Elem(claimed.get(), 0));
    if (entry != nullptr || cursor.empty() || cursor == "0-0") break;
  }
  Reply fresh;
  if (entry == nullptr) {
    redisSetTimeout(m_ctx.get(), TimeVal(kReplyWaitMs + static_cast<long>(blockMs)));
    fresh = Command({"XREADGROUP", "GROUP", kGroup, consumer, "COUNT", "1", "BLOCK", std::to_string(blockMs),
                     "STREAMS", kJobs, ">"},
                    error);
    redisSetTimeout(m_ctx.get(), TimeVal(kReplyWaitMs));
    if (!fresh) return Take::kError;
    // [[stream, [[id, fields]]]], or nil when the wait ran out.
    entry = Elem(Elem(Elem(fresh.get(), 0), 1), 0);
    if (entry == nullptr) return Take::kNone;
  }
  if (!FillJob(entry, job)) {
    // Deleted from the stream while pending: nothing to run.
    Command({"XACK", kJobs, kGroup, Str(Elem(entry, 0))}, nullptr);
    return Take::kNone;
  }
  Reply attempts = Command({"HINCRBY", kAttempts, job->id, "1"}, error);
  if (!attempts) return Take::kError;
  job->attempt = attempts->integer;
  Reply last = Command({"HGET", kLastError, job->id}, nullptr);
  job->lastError = Str(last.get());
  Command({"HSET", kRunning, job->id, "0"}, nullptr);
  return Take::kJob;
}

RedisJobQueue::Hold RedisJobQueue::Heartbeat(const std::string& consumer, const std::string& id) {
  Reply r = Command({"EVAL", kHeartbeatScript, "1", kJobs, kGroup, id, consumer}, nullptr);
  if (!r || r->type != REDIS_REPLY_INTEGER) return Hold::kUnknown;
  return r->integer == 1 ? Hold::kOurs : Hold::kLost;
}

void RedisJobQueue::PublishProgress(const TransferJob& job, const std::string& consumer, int percent) {
  const std::string pct = std::to_string(percent);
  Command({"XADD", kProgress, "MAXLEN", "~", kProgressMaxLen, "*", "job", job.id, "worker", consumer, "percent", pct,
           "recording", job.recording},
          nullptr);
  Command({"HSET", kRunning, job.id, pct}, nullptr);
}

bool RedisJobQueue::Finish(const TransferJob& job, const std::string& consumer, const Fields& result,
                           bool deadLetter) {
  std::vector<std::string> argv = {"EVAL", kFinishScript, "6", kJobs, kResults, kDead, kRunning, kAttempts,
                                   kLastError, kGroup, job.id, consumer, deadLetter ? "1" : "0"};
  for (const auto& kv : result) {
    argv.push_back(kv.first);
    argv.push_back(kv.second);
  }
  Reply r = Command(argv, nullptr);
  return r && r->type == REDIS_REPLY_INTEGER && r->integer == 1;
}

bool RedisJobQueue::HandBack(const TransferJob& job, const std::string& consumer, bool counted,
                             const std::string& reason, long delayMs, long visibilityMs) {
  // XAUTOCLAIM takes an entry idle for visibilityMs: an entry made that much
  // less idle than that becomes claimable after delayMs (at most the
  // visibility timeout: the server does not take a future time).
  const std::string idle =
      delayMs <= 0 ? std::string(kHandedBackIdleMs) : std::to_string(std::max(0L, visibilityMs - delayMs));
  Reply r = Command({"EVAL", kHandBackScript, "4", kJobs, kRunning, kAttempts, kLastError, kGroup, job.id, consumer,
                     counted ? "1" : "0", reason, idle},
                    nullptr);
  return r && r->type == REDIS_REPLY_INTEGER && r->integer == 1;
}

bool RedisJobQueue::ReadStream(const std::string& which, std::vector<Fields>* entries, std::string* error) {
  Reply r = Command({"XRANGE", which, "-", "+"}, error);
  if (!r) return false;
  entries->clear();
  for (size_t i = 0; i < r->elements; ++i) entries->push_back(EntryFields(r->element[i]));
  return true;
}

bool RedisJobQueue::ListJobs(std::vector<JobView>* jobs, std::string* error) {
  jobs->clear();
  Reply all = Command({"XRANGE", kJobs, "-", "+"}, error);
  if (!all) return false;
  Reply pending = Command({"XPENDING", kJobs, kGroup, "-", "+", "1000000"}, nullptr);
  Reply running = Command({"HGETALL", kRunning}, nullptr);
  Reply lastErrors = Command({"HGETALL", kLastError}, nullptr);
  std::vector<Fields> results;
  if (!ReadStream(kResults, &results, error)) return false;

  std::map<std::string, const Fields*> resultOf;
  for (const Fields& f : results) resultOf[Field(f, "job")] = &f;
  std::map<std::string, std::pair<std::string, long>> holderOf;  // id -> consumer, idle ms
  for (size_t i = 0; pending && i < pending->elements; ++i) {
    const redisReply* p = pending->element[i];
    holderOf[Str(Elem(p, 0))] = {Str(Elem(p, 1)), Elem(p, 2) ? static_cast<long>(Elem(p, 2)->integer) : 0};
  }
  std::map<std::string, std::string> percentOf;
  for (size_t i = 0; running && i + 1 < running->elements; i += 2)
    percentOf[Str(running->element[i])] = Str(running->element[i + 1]);
  std::map<std::string, std::string> lastErrorOf;
  for (size_t i = 0; lastErrors && i + 1 < lastErrors->elements; i += 2)
    lastErrorOf[Str(lastErrors->element[i])] = Str(lastErrors->element[i + 1]);

  for (size_t i = 0; i < all->elements; ++i) {
    JobView v;
    v.id = Str(Elem(all->element[i], 0));
    v.recording = Field(EntryFields(all->element[i]), "recording");
    auto res = resultOf.find(v.id);
    auto held = holderOf.find(v.id);
    if (res != resultOf.end()) {
      const Fields& f = *res->second;
      v.state = Field(f, "status");
      v.worker = Field(f, "worker");
      const std::string err = Field(f, "error");
      v.detail = err.empty() ? Field(f, "reason") : "error " + err + ": " + Field(f, "meaning");
    } else if (held != holderOf.end() &&
               (held->second.second >= kHandedBackIdleMin || percentOf.count(v.id) == 0)) {
      // Handed back: claimable now, or after its retry delay.
      v.state = "queued";
      auto last = lastErrorOf.find(v.id);
      v.detail = "handed back by " + held->second.first +
                 (last == lastErrorOf.end() ? "" : "; to be retried after: " + last->second);
    } else if (held != holderOf.end()) {
      v.state = "running";
      v.worker = held->second.first;
      v.idleMs = held->second.second;
      auto pct = percentOf.find(v.id);
      v.progress = pct == percentOf.end() ? "" : pct->second + "%";
    } else {
      v.state = "queued";
    }
    jobs->push_back(v);
  }
  return true;
}
