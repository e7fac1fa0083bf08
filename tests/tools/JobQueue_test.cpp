// rectool submit / worker / jobs against a real redis-server on a free local
// port: jobs survive a killed worker, fail once when their recording is
// missing, leave one set of whole files, and match a lone transfer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/ToolShell.h"

namespace {

using Entry = std::map<std::string, std::string>;

// Binds a TCP socket to loopback with port zero, so the kernel picks a free port, and reads it
// back with getsockname. The socket is closed before returning, so the port is free again for the
// server the caller starts on it. Returns -1 if bind or getsockname fails.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// ownGroup: the process leads a process group of its own, as a shell's job
// or a service does, so that the test can signal the whole group.
pid_t Spawn(const std::string& cmd, bool ownGroup = false) {
  // The child runs the command through /bin/sh with "exec" in front, so the shell is replaced by
  // the command and the returned pid is the command's own pid. kill and waitpid then reach the
  // worker or server itself, not a shell around it. The child reaches _exit(127) only when execl
  // fails.
  pid_t pid = fork();
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Blocks until the process ends. Returns its exit code when it exited normally and -1 when a
// signal ended it, so a SIGKILLed worker yields -1 and a worker that stopped cleanly on SIGTERM
// yields 0.
int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tokens of redis-cli --csv output: quoted strings with \-escapes.
std::vector<std::string> CsvTokens(const std::string& text) {
  // Only text between quotes becomes a token; commas, newlines and unquoted numbers are skipped. A
  // backslash takes the next character literally, except that \n becomes a newline. For example,
  // "a\"b",5,"c" gives the two tokens a"b and c.
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::string tok;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        ++i;
        tok += text[i] == 'n' ? '\n' : text[i];
      } else {
        tok += text[i];
      }
    }
    out.push_back(tok);
  }
  return out;
}

// "id, job, J, field, value, ..." flattened entries, each opened by its
// "job" field.
std::vector<Entry> StreamEntries(const std::string& csv) {
  // Flattens the XRANGE tokens and starts a new entry wherever a token is followed by "job". That
  // token is the entry's id and is dropped. Field/value pairs are then read until the next pair
  // would start with an id that is itself followed by "job". Example: 1-0 job A status done 2-0
  // job B gives {job:A, status:done} and {job:B}. Each entry must therefore carry "job" as its
  // first field.
  const std::vector<std::string> t = CsvTokens(csv);
  std::vector<Entry> out;
  for (size_t i = 0; i + 2 < t.size();) {
    if (t[i + 1] != "job") {
      ++i;
      continue;
    }
    Entry e;
    size_t k = i + 1;
    for (; k + 1 < t.size() && !(k > i + 1 && t[k + 1] == "job"); k += 2) e[t[k]] = t[k + 1];
    out.push_back(e);
    i = k;
  }
  return out;
}

// Only trailing newlines and spaces are removed, so redis-cli's "PONG\n" or "OK\n" compares equal
// to the bare word.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Tracks with their kind, duration and frame count, as ffprobe counts them.
std::string Signature(const std::string& file) {
  // -count_frames decodes the whole file, and -of csv=p=0 prints one bare line per stream. Two
  // files with equal signatures have the same stream kinds, codecs, durations and frame counts,
  // which is how a queued transfer is held against the lone one.
  return Trim(Sh("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,duration,nb_read_frames "
                 "-of csv=p=0 '" + file + "'").out);
}

std::vector<std::string> ListDir(const std::string& dir) {
  // -A lists hidden names too, so a leftover private ".rectool-" directory shows up in the checks.
  // ls prints one name per line because its output goes to a pipe.
  std::istringstream in(Sh("ls -A '" + dir + "'").out);
  std::vector<std::string> names;
  for (std::string n; std::getline(in, n);) names.push_back(n);
  return names;
}

// percent stays -1 until it is read from the rectool:running hash.
struct RunningJob {
  std::string id, worker;
  int percent = -1;
  std::string recording;
};

class JobQueueTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It starts one redis-server, makes the media fixtures and
  // recordings, and transfers each recording alone as the reference. The later tests only copy or
  // queue these files.
  static void SetUpTestSuite() {
    // The pid in the directory name keeps concurrent runs of the test binary apart.
    dir_ = std::string(::testing::TempDir()) + "jobqueue_test_" + std::to_string(getpid());
    ASSERT_EQ(Sh("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").code, 0);
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    // Persistence is switched off (--save '' and --appendonly no), so the server writes no dump
    // into the test directory. Its log is kept for the message printed when PING never answers.
    redis_ = Spawn("redis-server --port " + std::to_string(port_) + " --bind 127.0.0.1 --save '' --appendonly no "
                   "--dir '" + dir_ + "' >'" + dir_ + "/redis.log' 2>&1");
    bool up = false;
    // Polls PING every 100 ms for up to 100 tries, about 10 s, while the server comes up.
    for (int i = 0; i < 100 && !up; ++i) {
      up = Trim(Sh(Cli() + "PING").out) == "PONG";
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << Sh("cat '" + dir_ + "/redis.log'").out;

    // The H.264 clips get a key frame every second (-g 25 at 25 fps) and no B-frames. The 12 s
    // "long" clip and 12 s mu-law tone exist so that a transfer lasts long enough to be caught
    // midway.
    const std::string ff = "cd '" + dir_ + "' && ffmpeg -hide_banner -loglevel error -y ";
    ASSERT_EQ(Sh(ff + "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -c:v libx264 -g 25 -bf 0 cam.mp4").code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i testsrc=size=320x240:rate=25:duration=12 -c:v libx264 -g 25 -bf 0 long.mp4").code,
              0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i color=c=green:size=352x288:rate=15:duration=3 -c:v h263 -g 15 -f h263 room.h263")
                  .code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -ac 1 -c:a libopus a.ogg").code, 0);
    ASSERT_EQ(Sh(ff + "-f lavfi -i sine=frequency=1000:sample_rate=8000:duration=12 -ac 1 -c:a pcm_mulaw b.wav").code,
              0);
    const std::string rec = "cd '" + dir_ + "' && " + Rectool() + " record ";
    // Each record call leaves <name>.tmp in the test directory, and the tests read those
    // recordings: "short", a four-track "meeting" and the 12 s "long".
    ASSERT_EQ(Sh(rec + "short video:0:cam.mp4 audio:0:a.ogg").code, 0);
    ASSERT_EQ(Sh(rec + "--start 1=1000 meeting video:0:cam.mp4 video:1:room.h263 audio:0:a.ogg audio:1:b.wav").code,
              0);
    ASSERT_EQ(Sh(rec + "long video:0:long.mp4 audio:0:b.wav").code, 0);
    // Cut in the middle of the last frame, as a crash while recording would.
    ASSERT_EQ(Sh("cd '" + dir_ + "' && cp short.tmp cut.tmp && truncate -s -50 cut.tmp").code, 0);

    // The reference: each recording transferred alone, without the queue.
    ASSERT_EQ(Sh("mkdir -p '" + dir_ + "/lone'").code, 0);
    // Each reference transfer runs without the queue into lone/, and its signature goes into
    // lone_. Every queued transfer of the same recording must then produce the same signature.
    for (const char* name : {"short", "meeting", "long", "cut"}) {
      ShellRun r = Sh(Rectool() + " transfer '" + dir_ + "/" + name + ".tmp' '" + dir_ + "/lone'");
      // A recording cut short is done too, with a warning.
      ASSERT_EQ(r.code, 0) << r.out;
      if (std::string(name) == "cut") {
        ASSERT_NE(r.out.find("cut short"), std::string::npos) << r.out;
      }
      lone_[name] = Signature(dir_ + "/lone/" + name + ".mp4");
      ASSERT_NE(lone_[name].find("video"), std::string::npos) << name << ": " << lone_[name];
    }
  }

  // The guard matters: redis_ stays -1 when setup failed before Spawn, and kill with pid -1 would
  // signal every process the test may signal.
  static void TearDownTestSuite() {
    if (redis_ > 0) {
      kill(redis_, SIGTERM);
      WaitExit(redis_);
    }
  }

  // Clears all streams, groups and hashes before each test, so counts such as XLEN rectool:results
  // start at zero.
  void SetUp() override { ASSERT_EQ(Trim(Sh(Cli() + "FLUSHALL").out), "OK"); }

  // redis-cli prefix aimed at the suite's server; callers append the command.
  static std::string Cli() { return "redis-cli -p " + std::to_string(port_) + " "; }
  // The server as rectool takes it in --redis; no password is needed for the suite's server.
  static std::string Url() { return "redis://127.0.0.1:" + std::to_string(port_); }

  // waitpid with WNOHANG returns 0 only for a child that is still running. Workers a test already
  // reaped make waitpid fail instead and are skipped.
  void TearDown() override {
    // Workers a failed assertion left running would serve the next test.
    for (pid_t pid : workers_) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        WaitExit(pid);
      }
    }
    workers_.clear();
  }

  // Returns once the worker has set up its signal handling. Later options
  // win over the defaults (the test directory as root, short delays).
  pid_t StartWorker(const std::string& name, const std::string& options, bool ownGroup = false) {
    // --root pointing at the test directory is added only when the options name no root of their
    // own. The per-name log receives the worker's stderr.
    const std::string log = dir_ + "/" + name + ".log";
    const std::string root = options.find("--root") == std::string::npos ? " --root '" + dir_ + "'" : "";
    const pid_t pid = Spawn(Rectool() + " worker --redis " + Url() + " --name " + name + root +
                                " --visibility 3 --retry-delay 0.2 " + options + " 2>'" + log + "'",
                            ownGroup);
    workers_.push_back(pid);
    // Polls the log for the worker's "rectool worker NAME:" line every 100 ms, up to 10 s. After
    // that it returns anyway, so a worker that never starts shows up later as a timed-out wait.
    for (int i = 0; i < 100 && Sh("grep -q 'rectool worker " + name + ":' '" + log + "'").code != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return pid;
  }

  // Reads the whole stream from the first id to the last (- +) and parses it into entries keyed by
  // field.
  static std::vector<Entry> Stream(const char* key) {
    return StreamEntries(Sh(Cli() + "--csv XRANGE " + key + " - +").out);
  }

  // atoi turns empty output into 0, and XLEN of a stream that does not exist is 0 as well.
  static int ResultCount() { return std::atoi(Sh(Cli() + "XLEN rectool:results").out.c_str()); }

  // Polls every 100 ms, seconds × 10 times. It uses >= so extra results end the wait too; callers
  // check exact counts afterwards.
  static bool WaitForResults(int count, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (ResultCount() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Running jobs: their holders and last progress, straight from the server
  // (quick enough to catch a short transfer midway).
  static std::vector<RunningJob> Running() {
    // The extended XPENDING form lists up to 100 pending entries of the group, with their holding
    // consumers.
    const std::vector<std::string> pending =
        CsvTokens(Sh(Cli() + "--csv XPENDING rectool:jobs rectool-workers - + 100").out);
    std::vector<RunningJob> out;
    // Each entry: id, consumer, idle ms, deliveries (numbers are unquoted).
    for (size_t i = 0; i + 1 < pending.size(); i += 2) {
      RunningJob j;
      j.id = pending[i];
      j.worker = pending[i + 1];
      // A pending job with no percent in rectool:running is not being worked on and is left out.
      const std::string pct = Trim(Sh(Cli() + "HGET rectool:running " + j.id).out);
      if (pct.empty()) continue;  // handed back
      j.percent = std::atoi(pct.c_str());
      // Reads the single stream entry with this id and picks the value that follows the
      // "recording" field.
      const std::vector<std::string> entry = CsvTokens(Sh(Cli() + "--csv XRANGE rectool:jobs " + j.id + " " + j.id).out);
      for (size_t k = 1; k + 1 < entry.size(); ++k)
        if (entry[k] == "recording") j.recording = entry[k + 1];
      out.push_back(j);
    }
    return out;
  }

  // Waits until a transfer of one of the recordings is between 10 % and 60 %.
  static bool WaitForTransferUnderway(const std::set<std::string>& recordings, RunningJob* found) {
    // Polls every 20 ms for up to 3000 tries, about a minute plus query time. Waiting for 10–60 %
    // makes sure the transfer has started and still has a good part left, so a kill or signal
    // lands mid-transfer.
    for (int i = 0; i < 3000; ++i) {
      for (const RunningJob& j : Running()) {
        if (recordings.count(j.recording) != 0 && j.percent >= 10 && j.percent <= 60) {
          *found = j;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The static members are shared by all tests in the suite and set once in SetUpTestSuite;
  // workers_ is per test.
  static std::string dir_;
  static int port_;
  static pid_t redis_;
  static std::map<std::string, std::string> lone_;  // recording -> MP4 signature
  std::vector<pid_t> workers_;
};
std::string JobQueueTest::dir_;
// -1 marks "not yet known": the port before FreePort and the server before Spawn.
int JobQueueTest::port_ = -1;
pid_t JobQueueTest::redis_ = -1;
std::map<std::string, std::string> JobQueueTest::lone_;

// Twelve jobs run on four slots (w3 has two). One long job is killed mid-transfer, and one job
// names a recording that is never made.
TEST_F(JobQueueTest, TwelveJobsOnThreeWorkersSurviveAKilledWorker) {
  const std::string rec = dir_ + "/rec12", out = dir_ + "/out12";
  ASSERT_EQ(Sh("mkdir -p '" + rec + "' '" + out + "'").code, 0);
  // Job name -> recording it copies; j06 is never made.
  const std::map<std::string, std::string> kJobs = {
      {"j01", "long"},  {"j02", "short"},   {"j03", "meeting"}, {"j04", "long"},
      {"j05", "short"}, {"j06", ""},        {"j07", "meeting"}, {"j08", "long"},
      {"j09", "short"}, {"j10", "cut"},     {"j11", "meeting"}, {"j12", "short"}};
  // j06's path is added to the submit even though no file is copied for it.
  std::string paths;
  for (const auto& j : kJobs) {
    if (!j.second.empty()) {
      ASSERT_EQ(Sh("cp '" + dir_ + "/" + j.second + ".tmp' '" + rec + "/" + j.first + ".tmp'").code, 0);
    }
    paths += " '" + rec + "/" + j.first + ".tmp'";
  }
  // With --wav, every job that transfers leaves an .mp4 and a .wav.
  ShellRun sub = Sh(Rectool() + " submit --redis " + Url() + " --wav" + paths + " '" + out + "'");
  ASSERT_EQ(sub.code, 0) << sub.out;
  std::map<std::string, std::string> jobOfId;  // job id -> job name
  std::istringstream subOut(sub.out);
  // submit prints "id path" pairs. substr(size - 7, 3) picks the job name out of a path ending in
  // "/jNN.tmp"; for ".../rec12/j06.tmp" it gives "j06".
  for (std::string id, path; subOut >> id >> path;) jobOfId[id] = path.substr(path.size() - 7, 3);
  ASSERT_EQ(jobOfId.size(), 12u) << sub.out;

  std::map<std::string, pid_t> workers = {{"w1", StartWorker("w1", "--jobs 1")},
                                          {"w2", StartWorker("w2", "--jobs 1")},
                                          {"w3", StartWorker("w3", "--jobs 2")}};
  RunningJob victim;
  // Only the 12 s "long" jobs are candidates, since the short ones may finish before they are
  // caught at 10–60 %.
  ASSERT_TRUE(WaitForTransferUnderway({rec + "/j01.tmp", rec + "/j04.tmp", rec + "/j08.tmp"}, &victim)) << Sh(Rectool() + " jobs --redis " + Url()).out;
  // Consumer names carry the worker's name before a dot, for example "w3" in a name such as
  // "w3.0".
  const std::string victimName = victim.worker.substr(0, victim.worker.find('.'));
  ASSERT_EQ(workers.count(victimName), 1u) << victim.worker;
  // SIGKILL leaves the worker no chance to hand the job back. The job stays pending under the dead
  // consumer until the visibility timeout (3 s from StartWorker) lets a live worker claim it.
  kill(workers[victimName], SIGKILL);
  WaitExit(workers[victimName]);
  workers.erase(victimName);

  // Allows up to 300 s for all twelve results, retries of j06 included.
  ASSERT_TRUE(WaitForResults(12, 300)) << Sh(Rectool() + " jobs --redis " + Url()).out;
  for (const auto& w : workers) kill(w.second, SIGTERM);
  for (const auto& w : workers) {
    SCOPED_TRACE(w.first);
    EXPECT_EQ(WaitExit(w.second), 0) << Sh("cat '" + dir_ + "/" + w.first + ".log'").out;
  }

  // Exactly one result per job.
  const std::vector<Entry> results = Stream("rectool:results");
  ASSERT_EQ(results.size(), 12u);
  std::map<std::string, Entry> resultOf;
  for (const Entry& e : results) {
    // A second result for the same job id would mean a job ran to the end twice.
    EXPECT_EQ(resultOf.count(e.at("job")), 0u) << "second result for " << e.at("job");
    resultOf[e.at("job")] = e;
  }
  for (const auto& j : jobOfId) EXPECT_EQ(resultOf.count(j.first), 1u) << j.second;

  // The killed worker's job was taken over and finished by another worker.
  const Entry& taken = resultOf[victim.id];
  EXPECT_EQ(taken.at("status"), "done");
  EXPECT_NE(taken.at("worker").substr(0, taken.at("worker").find('.')), victimName);
  // Attempt 2: one delivery to the killed worker, then one to the worker that took it over.
  EXPECT_EQ(taken.at("attempt"), "2");

  // The missing recording was retried (a mount may come back), then went to
  // the dead-letter stream.
  const std::vector<Entry> dead = Stream("rectool:dead");
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(jobOfId[dead[0].at("job")], "j06");
  // The dead letter carries attempt "4" while its reason counts three failed attempts.
  EXPECT_EQ(dead[0].at("attempt"), "4");
  EXPECT_NE(dead[0].at("reason").find("failed 3 attempts; the last: the recording " + rec + "/j06.tmp does not exist"),
            std::string::npos)
      << dead[0].at("reason");

  // One whole set of files per transferred job, nothing else in the directory.
  std::set<std::string> expected;
  for (const auto& idJob : jobOfId) {
    const std::string job = idJob.second, source = kJobs.at(job);
    const Entry& r = resultOf[idJob.first];
    SCOPED_TRACE(job + " from " + (source.empty() ? "nothing" : source));
    if (source.empty()) {
      EXPECT_EQ(r.at("status"), "failed");
      continue;
    }
    // The cut recording reports error 401, yet its status is still "done".
    EXPECT_EQ(r.at("error"), source == "cut" ? "401" : "0");
    // A recording cut short is done, with everything before the cut.
    EXPECT_EQ(r.at("status"), "done");
    EXPECT_EQ(r.at("cut_short"), source == "cut" ? "true" : "false");
    const std::string mp4 = out + "/" + job + ".mp4", wav = out + "/" + job + ".wav";
    // The files field lists the MP4 and the WAV, separated by a newline.
    EXPECT_EQ(r.at("files"), mp4 + "\n" + wav);
    expected.insert(job + ".mp4");
    expected.insert(job + ".wav");
    EXPECT_EQ(Signature(mp4), lone_.at(source));
    // ffprobe gives the container duration in seconds, so 3.0 s becomes 3000 ms. It must match
    // durations_ms within 2 ms.
    const long probedMs = std::lround(std::atof(Probe(mp4, "v:0", "format=duration").c_str()) * 1000);
    EXPECT_NEAR(std::atol(r.at("durations_ms").c_str()), probedMs, 2);
    EXPECT_NE(Probe(wav, "a:0", "stream=codec_name"), "");
  }
  // Together with the set comparison, this leaves room for no file beyond the expected MP4/WAV
  // pairs, hidden names included.
  const std::vector<std::string> names = ListDir(out);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
}

// Each case runs one long transfer and signals the worker's whole group once it is underway. The
// case then checks who delivered the single result and that the output directory never held a
// partial file.
TEST_F(JobQueueTest, CtrlCOrSigtermToTheWorkersProcessGroupFinishesOrHandsBackTheJobWhole) {
  // The signal goes to the worker's whole process group, as a terminal's
  // Ctrl-C or a service manager's stop sends it.
  struct Case {
    const char* what;
    int sig;
    // Passed as --drain, in seconds: 0.3 s is too short for the 12 s transfer to finish, 120 s is
    // not.
    const char* drain;
    bool handedBack;
  } const kCases[] = {
      {"Ctrl-C, no time to finish: handed back, finished by another worker", SIGINT, "0.3", true},
      {"SIGTERM, no time to finish: handed back, finished by another worker", SIGTERM, "0.3", true},
      {"SIGTERM, time to finish: the result comes from the stopped worker", SIGTERM, "120", false},
  };
  // Case numbers keep output directories and worker names apart, so logs and results from one case
  // cannot pass for another's.
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, so each case clears the server itself.
    ASSERT_EQ(Trim(Sh(Cli() + "FLUSHALL").out), "OK");
    const std::string out = dir_ + "/term" + std::to_string(++round);
    ASSERT_EQ(Sh("mkdir -p '" + out + "'").code, 0);
    ASSERT_EQ(Sh(Rectool() + " submit --redis " + Url() + " '" + dir_ + "/long.tmp' '" + out + "'").code, 0);
    const std::string first = "first" + std::to_string(round), second = "second" + std::to_string(round);
    // ownGroup makes the worker a group leader, so kill(-w) below reaches its transfer child as
    // well.
    const pid_t w = StartWorker(first, std::string("--jobs 1 --drain ") + c.drain, true);
    RunningJob j;
    ASSERT_TRUE(WaitForTransferUnderway({dir_ + "/long.tmp"}, &j));
    // A negative pid sends the signal to every process in the group whose id is w.
    ASSERT_EQ(kill(-w, c.sig), 0);
    // Until the worker is gone, nothing but its private directory may appear.
    std::set<std::string> seen;
    int status = 0;
    // Until the worker has exited, every name that does not begin with the 9 characters
    // ".rectool-" is recorded.
    while (waitpid(w, &status, WNOHANG) == 0) {
      for (const std::string& n : ListDir(out))
        if (n.compare(0, 9, ".rectool-") != 0) seen.insert(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Sh("cat '" + dir_ + "/" + first + ".log'").out;
    if (c.handedBack) {
      // Handing back leaves nothing visible at any moment, and the directory is empty afterwards,
      // private directory included.
      EXPECT_TRUE(seen.empty()) << *seen.begin();
      EXPECT_TRUE(ListDir(out).empty()) << ListDir(out)[0];
      EXPECT_EQ(ResultCount(), 0) << Sh(Cli() + "--csv XRANGE rectool:results - +").out;
      EXPECT_NE(Sh(Rectool() + " jobs --redis " + Url()).out.find("handed back"), std::string::npos);
      // A fresh worker takes the handed-back job, so the result comes from "second" with attempt
      // 1.
      const pid_t w2 = StartWorker(second, "--jobs 1");
      EXPECT_TRUE(WaitForResults(1, 120));
      kill(w2, SIGTERM);
      EXPECT_EQ(WaitExit(w2), 0);
    }
    const std::vector<Entry> results = Stream("rectool:results");
    ASSERT_EQ(results.size(), 1u);
    // In every case the only result comes from the first slot (".0") of the expected worker.
    EXPECT_EQ(results[0].at("worker"), (c.handedBack ? second : first) + ".0");
    EXPECT_EQ(results[0].at("attempt"), "1");
    EXPECT_EQ(results[0].at("error"), "0");
    EXPECT_EQ(Signature(out + "/long.mp4"), lone_.at("long"));
    // No --wav was given, so the transfer leaves only the MP4.
    EXPECT_EQ(ListDir(out), std::vector<std::string>{"long.mp4"});
  }
}

// The transfer options given to submit reach the worker's transfer: the
// MP4 it writes has the picture, rate and loudness asked for.
TEST_F(JobQueueTest, SubmittedTransferOptionsShapeTheWorkersOutput) {
  // Each case is submitted with its own transfer options, and the output MP4 is probed for the
  // size, rate and loudness asked for.
  struct Case {
    const char* recording;
    const char* options;
    int width, height, fps;
    double lufs;  // 0: not asked
  } const kCases[] = {
      {"long", "--size 640x360 --fps 25 --layout-type 2 --loudness -40", 640, 360, 25, -40},
      {"short", "--size 1280x720 --fps 30 --bitrate 800", 1280, 720, 30, 0},
  };
  const std::string out = dir_ + "/out-options";
  ASSERT_EQ(Sh("mkdir -p '" + out + "'").code, 0);
  for (const Case& c : kCases) {
    const ShellRun sub = Sh(Rectool() + " submit --redis " + Url() + " " + c.options + " '" + dir_ + "/" +
                            c.recording + ".tmp' '" + out + "'");
    ASSERT_EQ(sub.code, 0) << sub.out;
  }
  // A single worker with one slot runs both jobs in turn.
  const pid_t w = StartWorker("shaper", "--jobs 1");
  // std::size(kCases) is 2, so both results are awaited together.
  ASSERT_TRUE(WaitForResults(static_cast<int>(std::size(kCases)), 180)) << Sh(Rectool() + " jobs --redis " + Url()).out;
  kill(w, SIGTERM);
  EXPECT_EQ(WaitExit(w), 0);
  for (const Entry& e : Stream("rectool:results")) EXPECT_EQ(e.at("status"), "done") << e.at("recording");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    const std::string mp4 = out + "/" + c.recording + ".mp4";
    EXPECT_EQ(Probe(mp4, "v:0", "stream=width,height"), std::to_string(c.width) + "," + std::to_string(c.height));
    // ffprobe reports avg_frame_rate as a fraction, so 25 fps reads "25/1".
    EXPECT_EQ(Probe(mp4, "v:0", "stream=avg_frame_rate"), std::to_string(c.fps) + "/1");
    const double seconds = std::atof(Probe(mp4, "v:0", "stream=duration").c_str());
    // The frame count must fit the duration at the asked rate within one frame; 12 s at 25 fps
    // gives 300 ± 1.
    EXPECT_NEAR(std::atoi(Probe(mp4, "v:0", "stream=nb_frames").c_str()), seconds * c.fps, 1.0);
    if (c.lufs != 0) {
      // The gain moves slowly: the last 4 s of the 12 s tone are at the target.
      EXPECT_NEAR(IntegratedLufs(mp4, "8"), c.lufs, 1.5);
      // The reference transfer without --loudness is more than 10 LU louder than the target, so
      // the first check above is not met by the tone as it was recorded.
      EXPECT_GT(IntegratedLufs(dir_ + "/lone/" + c.recording + ".mp4", "8"), c.lufs + 10);
    }
  }
}

// A recording split into numbered pieces, with names beside it: the worker
// transfers the whole meeting, as `transfer` does, and draws the names.
TEST_F(JobQueueTest, AQueuedSplitRecordingIsOneMeetingWithItsNames) {
  // --max-size 60000 makes recording the 12 s clip produce numbered pieces, and --name writes a
  // .names file beside them.
  const std::string rec = "cd '" + dir_ + "' && " + Rectool() + " record ";
  ASSERT_EQ(Sh(rec + "--force --max-size 60000 --name 0=Zoë split video:0:long.mp4 audio:0:b.wav").code, 0);
  ASSERT_EQ(Sh("test -f '" + dir_ + "/split-1.tmp' && test -f '" + dir_ + "/split.names'").code, 0)
      << "the fixture must be split and named";
  const std::string lone = dir_ + "/lone-split", out = dir_ + "/out-split";
  ASSERT_EQ(Sh("mkdir -p '" + lone + "' '" + out + "'").code, 0);
  // The lone transfer is given the first piece's path and, per the expectation below, covers every
  // piece.
  ASSERT_EQ(Sh(Rectool() + " transfer '" + dir_ + "/split.tmp' '" + lone + "'").code, 0);
  ASSERT_EQ(Sh(Rectool() + " submit --redis " + Url() + " --names '" + dir_ + "/split.tmp' '" + out + "'").code, 0);
  const pid_t w = StartWorker("splitter", "--jobs 1");
  ASSERT_TRUE(WaitForResults(1, 120)) << Sh(Rectool() + " jobs --redis " + Url()).out;
  kill(w, SIGTERM);
  EXPECT_EQ(WaitExit(w), 0);
  const std::string alone = lone + "/split.mp4", queued = out + "/split.mp4";
  EXPECT_EQ(Signature(queued), Signature(alone)) << "every piece is transferred";
  // A 96x54 grey picture at 6 s: the caption band (8 % of the height) is
  // the only place the two differ.
  auto Grey = [](const std::string& mp4) {
    // Produces one frame at 6 s, scaled to 96×54 and greyed, as raw bytes: 5184 of them, one per
    // pixel.
    return Sh("ffmpeg -v error -ss 6 -i '" + mp4 + "' -frames:v 1 -vf scale=96:54,format=gray -f rawvideo -").out;
  };
  const std::string a = Grey(alone), q = Grey(queued);
  ASSERT_EQ(a.size(), 96u * 54u);
  ASSERT_EQ(q.size(), a.size());
  // Mean absolute grey difference per pixel over rows from..to-1.
  auto RowsDiffer = [&](int from, int to) {
    long sum = 0;
    for (int y = from; y < to; ++y)
      for (int x = 0; x < 96; ++x) sum += std::abs(int(u_char(a[y * 96 + x])) - int(u_char(q[y * 96 + x])));
    return static_cast<double>(sum) / ((to - from) * 96);
  };
  // 8 % of 54 rows is about 4.3 rows, so rows 50–53 lie inside the caption band. Rows 40–49 are
  // left out of both checks.
  EXPECT_LT(RowsDiffer(0, 40), 2.0) << "above the band the picture is the same";
  EXPECT_GT(RowsDiffer(50, 54), 4.0) << "the band with the name is drawn";
}

// The destination exists but is a file, so every attempt fails the same way.
TEST_F(JobQueueTest, AJobThatKeepsFailingGoesToTheDeadLetterStreamAfterThreeAttempts) {
  // The destination is a file, not a directory: every attempt fails.
  const std::string notDir = dir_ + "/not-a-dir";
  ASSERT_EQ(Sh("touch '" + notDir + "'").code, 0);
  ASSERT_EQ(Sh(Rectool() + " submit --redis " + Url() + " '" + dir_ + "/short.tmp' '" + notDir + "'").code, 0);
  // StartWorker's 0.2 s retry delay keeps the three attempts short.
  const pid_t w = StartWorker("flaky", "--jobs 1");
  EXPECT_TRUE(WaitForResults(1, 60));
  kill(w, SIGTERM);
  EXPECT_EQ(WaitExit(w), 0);
  const std::vector<Entry> dead = Stream("rectool:dead");
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].at("attempt"), "4");
  EXPECT_NE(dead[0].at("reason").find("failed 3 attempts"), std::string::npos) << dead[0].at("reason");
  EXPECT_NE(dead[0].at("reason").find("not a writable directory"), std::string::npos) << dead[0].at("reason");
  // A dead-lettered job also leaves exactly one entry in the results stream.
  EXPECT_EQ(Stream("rectool:results").size(), 1u);
}

// The first attempt fails because the recording or the destination is missing. The missing thing
// is then made, or never made, and the case checks how the job ends.
TEST_F(JobQueueTest, AMissingRecordingOrDestinationIsRetriedWithBackOffThenDeadLettered) {
  struct Case {
    const char* what;
    bool recordingMissing;  // else the destination is
    bool appears;           // after the first attempt failed
    // 5 s gives the test time to create the missing part and see the waiting job in `jobs`. 0.3 s
    // keeps the doubling waits of the last case short (0.3 + 0.6 + 1.2 = 2.1 s).
    const char* retryDelay;
  } const kCases[] = {
      {"recording missing, then there: done at the second attempt", true, true, "5"},
      {"destination missing, then there: done at the second attempt", false, true, "5"},
      {"recording never there: dead letter with the reason after three attempts", true, false, "0.3"},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Trim(Sh(Cli() + "FLUSHALL").out), "OK");
    const std::string base = dir_ + "/retry" + std::to_string(++round), rec = base + "/rec.tmp", out = base + "/out";
    ASSERT_EQ(Sh("mkdir -p '" + base + "'").code, 0);
    const std::string makeRecording = "cp '" + dir_ + "/short.tmp' '" + rec + "'", makeOut = "mkdir '" + out + "'";
    // Only the part that is present at the start is made; the other is made after the first
    // failure.
    ASSERT_EQ(Sh(c.recordingMissing ? makeOut : makeRecording).code, 0);
    const ShellRun sub = Sh(Rectool() + " submit --redis " + Url() + " '" + rec + "' '" + out + "'");
    ASSERT_EQ(sub.code, 0) << sub.out;
    // submit's output starts with the job id, followed by a space.
    const std::string id = sub.out.substr(0, sub.out.find(' '));
    const std::string name = "retry" + std::to_string(round);
    const pid_t w = StartWorker(name, std::string("--jobs 1 --retry-delay ") + c.retryDelay);
    bool failedOnce = false;
    for (int i = 0; i < 600 && !failedOnce; ++i) {
      // A reason in rectool:lasterror for this id marks the first failed attempt. The test polls
      // every 50 ms, up to 30 s.
      failedOnce = !Trim(Sh(Cli() + "HGET rectool:lasterror " + id).out).empty();
      if (!failedOnce) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(failedOnce) << Sh("cat '" + dir_ + "/" + name + ".log'").out;
    if (c.appears) {
      ASSERT_EQ(Sh(c.recordingMissing ? makeRecording : makeOut).code, 0);
      // Still within the retry delay: the job waits, with the reason.
      const std::string jobs = Sh(Rectool() + " jobs --redis " + Url()).out;
      EXPECT_NE(jobs.find("to be retried after: " + std::string(c.recordingMissing ? "the recording" : "the destination")),
                std::string::npos)
          << jobs;
    }
    ASSERT_TRUE(WaitForResults(1, 120));
    kill(w, SIGTERM);
    EXPECT_EQ(WaitExit(w), 0);
    const std::vector<Entry> results = Stream("rectool:results");
    ASSERT_EQ(results.size(), 1u);
    if (c.appears) {
      EXPECT_EQ(results[0].at("status"), "done");
      // Attempt 2: the first attempt failed, and the retry found everything in place.
      EXPECT_EQ(results[0].at("attempt"), "2");
      EXPECT_EQ(Signature(out + "/rec.mp4"), lone_.at("short"));
      EXPECT_TRUE(Stream("rectool:dead").empty());
    } else {
      const std::vector<Entry> dead = Stream("rectool:dead");
      ASSERT_EQ(dead.size(), 1u);
      EXPECT_EQ(dead[0].at("attempt"), "4");
      EXPECT_NE(dead[0].at("reason").find("failed 3 attempts; the last: the recording " + rec + " does not exist"),
                std::string::npos)
          << dead[0].at("reason");
      // Each retry waited twice as long as the one before.
      const std::string log = Sh("cat '" + dir_ + "/" + name + ".log'").out;
      // Checks the doubled retry waits in the worker's log, starting from the 0.3 s retry delay.
      for (const char* wait : {"retry in 0.3 s", "retry in 0.6 s", "retry in 1.2 s"})
        EXPECT_NE(log.find(wait), std::string::npos) << wait << "\n" << log;
    }
  }
}

// Jobs are added straight to the stream, bypassing submit's own checks. Each case is a path that
// leaves, or stays inside, the worker's one root.
TEST_F(JobQueueTest, AJobNamingAPathOutsideTheRootsIsRefusedWithTheReason) {
  const std::string root = dir_ + "/roots", outside = dir_ + "/roots-outside";
  // escape.tmp links out of the root, alias.tmp links to ok.tmp inside it, and outlink is a
  // directory link pointing outside. notrec.mp4 is a recording without the .tmp ending, and
  // pic.bmp is a picture outside the root.
  ASSERT_EQ(Sh("rm -rf '" + root + "' '" + outside + "' && mkdir -p '" + root + "/rec' '" + root + "/out' '" +
               outside + "' && cp '" + dir_ + "/short.tmp' '" + root + "/rec/ok.tmp' && cp '" + dir_ +
               "/short.tmp' '" + root + "/rec/notrec.mp4' && ln -s '" + dir_ + "/short.tmp' '" + root +
               "/rec/escape.tmp' && ln -s ok.tmp '" + root + "/rec/alias.tmp' && ln -s '" + outside + "' '" + root +
               "/outlink' && touch '" + outside +
               "/pic.bmp'")
                .code,
            0);
  struct Case {
    std::string recording, dest, picture;
    std::string says;  // in the dead letter's reason; empty: the job is done
  } const kCases[] = {
      {dir_ + "/short.tmp", root + "/out", "",
       "refused: the recording " + dir_ + "/short.tmp is outside the worker's allowed roots"},
      {root + "/rec/escape.tmp", root + "/out", "", "(really " + dir_ + "/short.tmp) is outside the worker's allowed roots"},
      {root + "/rec/../../short.tmp", root + "/out", "", "is outside the worker's allowed roots"},
      {root + "/rec/ok.tmp", outside, "", "refused: the destination " + outside + " is outside"},
      {root + "/rec/ok.tmp", root + "/outlink", "", "(really " + outside + ") is outside"},
      {root + "/rec/ok.tmp", root + "/out", outside + "/pic.bmp", "refused: the static picture"},
      {root + "/rec/notrec.mp4", root + "/out", "", "does not end in .tmp"},
      {"rec/ok.tmp", root + "/out", "", "is not an absolute path"},
      {root + "/rec/ok.tmp", root + "/out", "", ""},
      // A link that stays inside the root is fine; the output keeps the job's name.
      {root + "/rec/alias.tmp", root + "/out", "", ""},
  };
  // The group is created by hand, with MKSTREAM and start id 0, because no submit runs here. The
  // group then sees every entry added below.
  ASSERT_EQ(Trim(Sh(Cli() + "XGROUP CREATE rectool:jobs rectool-workers 0 MKSTREAM").out), "OK");
  std::map<std::string, const Case*> caseOf;  // job id -> case
  for (const Case& c : kCases) {
    // '*' lets the server choose the id, which XADD prints and which becomes the key back to the
    // case.
    std::string cmd = Cli() + "XADD rectool:jobs '*' recording '" + c.recording + "' dest '" + c.dest + "' wav 0";
    if (!c.picture.empty()) cmd += " static_picture '" + c.picture + "'";
    caseOf[Trim(Sh(cmd).out)] = &c;
  }
  ASSERT_EQ(caseOf.size(), std::size(kCases));
  // Because the options name a root, StartWorker adds no root of its own, and only this directory
  // is allowed.
  const pid_t w = StartWorker("rooted", "--jobs 1 --root '" + root + "'");
  ASSERT_TRUE(WaitForResults(static_cast<int>(std::size(kCases)), 120));
  kill(w, SIGTERM);
  EXPECT_EQ(WaitExit(w), 0);
  std::map<std::string, Entry> deadOf;
  for (const Entry& e : Stream("rectool:dead")) deadOf[e.at("job")] = e;
  for (const Entry& r : Stream("rectool:results")) {
    const Case& c = *caseOf.at(r.at("job"));
    SCOPED_TRACE(c.recording + " -> " + c.dest + (c.picture.empty() ? "" : " with " + c.picture));
    // Refusals happen on the first attempt and are not retried.
    EXPECT_EQ(r.at("attempt"), "1");
    if (c.says.empty()) {
      EXPECT_EQ(r.at("status"), "done");
      EXPECT_EQ(deadOf.count(r.at("job")), 0u);
      continue;
    }
    EXPECT_EQ(r.at("status"), "failed");
    EXPECT_NE(r.at("reason").find(c.says), std::string::npos) << r.at("reason");
    EXPECT_EQ(deadOf.count(r.at("job")), 1u);
  }
  // Nothing was written outside the root, nor into the root's output but the allowed jobs'.
  EXPECT_EQ(ListDir(outside), std::vector<std::string>{"pic.bmp"});
  // The alias job's output is named after the link, alias.mp4, not after its target.
  EXPECT_EQ(ListDir(root + "/out"), (std::vector<std::string>{"alias.mp4", "ok.mp4"}));
}

TEST_F(JobQueueTest, AnAbandonedJobBehindElevenLiveOnesIsTakenOverWithinTwoVisibilityPeriods) {
  const std::string out = dir_ + "/abandoned";
  ASSERT_EQ(Sh("rm -rf '" + out + "' && mkdir -p '" + out + "'").code, 0);
  ASSERT_EQ(Trim(Sh(Cli() + "XGROUP CREATE rectool:jobs rectool-workers 0 MKSTREAM").out), "OK");
  std::vector<std::string> ids;
  // Only the twelfth job names a recording that exists; the other eleven name files never made.
  for (int i = 0; i < 12; ++i) {
    const std::string name = i == 11 ? "short" : "never-run" + std::to_string(i);
    ids.push_back(Trim(Sh(Cli() + "XADD rectool:jobs '*' recording '" + dir_ + "/" + name + ".tmp' dest '" + out +
                          "' wav 0").out));
  }
  // All twelve went to workers; eleven of them go on showing life (as a live
  // worker's heartbeat does), the twelfth's worker died.
  ASSERT_NE(Sh(Cli() + "XREADGROUP GROUP rectool-workers gone COUNT 12 STREAMS rectool:jobs '>'").out, "");
  std::string live;
  for (int i = 0; i < 11; ++i) live += " " + ids[i];
  std::atomic<bool> beating{true};
  // Every 200 ms, XCLAIM with min-idle 0 moves the eleven to consumer "alive" and resets their
  // idle time, so they never reach the visibility timeout. Only ids[11] keeps ageing.
  std::thread heart([&] {
    while (beating) {
      Sh(Cli() + "XCLAIM rectool:jobs rectool-workers alive 0" + live + " JUSTID");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const long kVisibilityMs = 2000;
  // By the time the worker starts, ids[11] has already been idle for more than one visibility
  // period. The measured time is then only how long the worker takes to find it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kVisibilityMs + 200));
  const pid_t w = StartWorker("taker", "--jobs 1 --visibility 2");
  const auto ready = std::chrono::steady_clock::now();
  long claimedAfterMs = -1;
  // Polls the pending entry of ids[11] every 50 ms, up to 600 times, until its consumer is the new
  // worker's slot.
  for (int i = 0; i < 600 && claimedAfterMs < 0; ++i) {
    const std::vector<std::string> p =
        CsvTokens(Sh(Cli() + "--csv XPENDING rectool:jobs rectool-workers " + ids[11] + " " + ids[11] + " 1").out);
    if (p.size() >= 2 && p[1] == "taker.0") {
      claimedAfterMs = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ready).count());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The heartbeat thread is joined before FAIL returns, since destroying a joinable std::thread
  // calls std::terminate.
  if (claimedAfterMs < 0) {
    beating = false;
    heart.join();
    FAIL() << "the abandoned job was never taken over";
  }
  // Must not exceed 4000 ms, two periods of 2 s.
  EXPECT_LE(claimedAfterMs, 2 * kVisibilityMs);
  EXPECT_TRUE(WaitForResults(1, 120));
  beating = false;
  heart.join();
  kill(w, SIGTERM);
  EXPECT_EQ(WaitExit(w), 0);
  const std::vector<Entry> results = Stream("rectool:results");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("job"), ids[11]);
  EXPECT_EQ(results[0].at("status"), "done");
  // The live ones stayed with their holder.
  const std::string pending = Sh(Cli() + "XPENDING rectool:jobs rectool-workers").out;
  // Without --csv, redis-cli prints the summary one value per line, so the holder's name is
  // followed by its count of 11.
  EXPECT_NE(pending.find("alive\n11"), std::string::npos) << pending;
}

// The first worker and its transfer are frozen past the 1 s visibility timeout. Once resumed, the
// first worker must leave the job to the one that claimed it.
TEST_F(JobQueueTest, ASlowWorkerThatWasTakenOverLeavesTheJobToItsNewHolder) {
  const std::string out = dir_ + "/slow";
  ASSERT_EQ(Sh("rm -rf '" + out + "' && mkdir -p '" + out + "'").code, 0);
  ASSERT_EQ(Sh(Rectool() + " submit --redis " + Url() + " '" + dir_ + "/long.tmp' '" + out + "'").code, 0);
  const pid_t slow = StartWorker("slow", "--jobs 1 --visibility 1");
  RunningJob j;
  ASSERT_TRUE(WaitForTransferUnderway({dir_ + "/long.tmp"}, &j));
  // The worker and its transfer stop for longer than the visibility timeout,
  // as on a machine that hangs.
  // The transfer child, started by one of the worker's threads.
  const pid_t child = std::atoi(Sh("cat /proc/" + std::to_string(slow) + "/task/*/children").out.c_str());
  ASSERT_GT(child, 0);
  // While stopped, neither process can report progress or show life, so the job goes idle.
  kill(slow, SIGSTOP);
  kill(child, SIGSTOP);
  const pid_t taker = StartWorker("taker2", "--jobs 1 --visibility 1");
  bool taken = false;
  // Polls the first pending entry every 50 ms until its holder is taker2's first slot.
  for (int i = 0; i < 600 && !taken; ++i) {
    const std::vector<std::string> p = CsvTokens(Sh(Cli() + "--csv XPENDING rectool:jobs rectool-workers - + 1").out);
    taken = p.size() >= 2 && p[1] == "taker2.0";
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Both processes are resumed before the assertion. A failure therefore cannot leave them
  // stopped, and the transfer child is not in workers_, which TearDown kills.
  kill(child, SIGCONT);
  kill(slow, SIGCONT);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(WaitForResults(1, 120));
  kill(slow, SIGTERM);
  kill(taker, SIGTERM);
  EXPECT_EQ(WaitExit(slow), 0);
  EXPECT_EQ(WaitExit(taker), 0);
  const std::vector<Entry> results = Stream("rectool:results");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("worker"), "taker2.0");
  // Attempt 2: the claim by taker2 counts as the second delivery.
  EXPECT_EQ(results[0].at("attempt"), "2");
  EXPECT_EQ(results[0].at("error"), "0");
  EXPECT_EQ(Signature(out + "/long.mp4"), lone_.at("long"));
  EXPECT_EQ(ListDir(out), std::vector<std::string>{"long.mp4"});
  EXPECT_NE(Sh("cat '" + dir_ + "/slow.log'").out.find("taken over by another worker"), std::string::npos);
}

// A second server with a password serves this test alone. Every way of logging in is tried, and
// everything printed or logged is collected and searched for either password.
TEST_F(JobQueueTest, PasswordsAndAclUsersLogInAndNoMessageOrLogShowsAPassword) {
  const std::string pw = "S3cretPw", alicePw = "Al1cePw9";
  // The host string is built from a fresh free port, distinct from the suite server's port.
  const std::string adir = dir_ + "/auth", out = adir + "/out", host = "127.0.0.1:" + std::to_string(FreePort());
  const std::string port = host.substr(host.find(':') + 1);
  // Alice's password goes to a file, ending with a newline, for --password-file.
  ASSERT_EQ(Sh("rm -rf '" + adir + "' && mkdir -p '" + out + "' && printf '" + alicePw + "\\n' >'" + adir + "/pw'").code,
            0);
  const pid_t server = Spawn("redis-server --port " + port + " --bind 127.0.0.1 --save '' --appendonly no --dir '" +
                             adir + "' --requirepass " + pw + " >'" + adir + "/redis.log' 2>&1");
  // REDISCLI_AUTH gives redis-cli the password through its environment.
  const std::string cli = "REDISCLI_AUTH=" + pw + " redis-cli -p " + port + " ";
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = Trim(Sh(cli + "PING").out) == "PONG";
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up);
  // Gives alice access to keys starting with rectool: and to all commands.
  ASSERT_EQ(Trim(Sh(cli + "ACL SETUSER alice on '>" + alicePw + "' '~rectool:*' '+@all'").out), "OK");

  std::string everything;  // every message and log, searched for the passwords at the end
  struct Case {
    const char* what;
    std::string env, url, extra;
    bool ok;
    const char* says;
  } const kCases[] = {
      {"the default user's password in the URL", "", "redis://:" + pw + "@" + host, "", true, "queued 0"},
      {"an ACL user in the URL", "", "redis://alice:" + alicePw + "@" + host, "", true, "queued 0"},
      {"the password from REDISCLI_AUTH", "REDISCLI_AUTH=" + pw, "redis://" + host, "", true, "queued 0"},
      {"an ACL user, the password from REDISCLI_AUTH", "REDISCLI_AUTH=" + alicePw, "redis://alice:@" + host, "",
       true, "queued 0"},
      {"an ACL user, the password from a file", "", "redis://alice:@" + host, "--password-file '" + adir + "/pw'",
       true, "queued 0"},
      {"no password", "", "redis://" + host, "", false, "NOAUTH"},
      {"a wrong password", "", "redis://alice:" + pw + "@" + host, "", false, "WRONGPASS"},
      {"a bad port", "", "redis://admin:" + pw + "@127.0.0.1:http", "", false, "bad port in redis://admin:***@"},
      {"TLS", "", "rediss://alice:" + alicePw + "@" + host, "", false, "TLS"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // REDISCLI_AUTH is unset first, so only the variable a case exports can supply a password.
    const ShellRun r = Sh("unset REDISCLI_AUTH; " + (c.env.empty() ? "" : "export " + c.env + "; ") + Rectool() +
                          " jobs --redis '" + c.url + "' " + c.extra);
    everything += r.out;
    EXPECT_EQ(r.code == 0, c.ok) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }

  // One job end to end: submitted as the default user (password from the
  // environment), run by the ACL user (password from a file), watched with
  // the password in the URL.
  const ShellRun sub = Sh("REDISCLI_AUTH=" + pw + " " + Rectool() + " submit --redis redis://" + host + " '" + dir_ +
                          "/short.tmp' '" + out + "'");
  everything += sub.out;
  ASSERT_EQ(sub.code, 0) << sub.out;
  const std::string log = adir + "/worker.log";
  // The worker is spawned directly because StartWorker points at the suite's server. It is still
  // pushed onto workers_, so TearDown kills it if it is left running.
  const pid_t w = Spawn(Rectool() + " worker --redis redis://alice:@" + host + " --password-file '" + adir +
                        "/pw' --root '" + dir_ + "' --name acl --visibility 3 2>'" + log + "'");
  workers_.push_back(w);
  bool done = false;
  // Polls every 100 ms, up to 2 minutes, for the one result.
  for (int i = 0; i < 1200 && !done; ++i) {
    done = Trim(Sh(cli + "XLEN rectool:results").out) == "1";
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(done);
  everything += Sh(Rectool() + " jobs --redis redis://:" + pw + "@" + host).out;
  kill(w, SIGTERM);
  EXPECT_EQ(WaitExit(w), 0);
  const std::string results = Sh(cli + "--csv XRANGE rectool:results - +").out;
  EXPECT_NE(results.find("\"status\",\"done\""), std::string::npos) << results;
  everything += results + Sh(cli + "--csv XRANGE rectool:progress - +").out;
  everything += Sh("cat '" + log + "' '" + adir + "/redis.log'").out;
  kill(server, SIGTERM);
  WaitExit(server);
  // Neither password may appear in any output, result, progress entry or log. The bad-port case's
  // message shows the password masked as ***.
  EXPECT_EQ(everything.find(pw), std::string::npos) << everything;
  EXPECT_EQ(everything.find(alicePw), std::string::npos) << everything;
}

// Each bad invocation must fail with exactly one line of output containing the expected words, and
// none of them may queue a job.
TEST_F(JobQueueTest, BadArgumentsGiveOneLineOfErrorAndNonZeroExit) {
  // The port was closed again by FreePort, so nothing listens there and connecting is refused.
  const std::string closedPort = "redis://127.0.0.1:" + std::to_string(FreePort());
  // A server that takes the connection and never answers.
  const int mute = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_TRUE(bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(mute, 4) == 0 &&
              getsockname(mute, reinterpret_cast<sockaddr*>(&a), &len) == 0);
  const std::string mutePort = "redis://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  struct Case {
    const char* what;
    std::string args;
    const char* says;
  } const kCases[] = {
      {"submit without a server", "submit '" + dir_ + "/short.tmp' '" + dir_ + "'", "usage"},
      {"submit of a non-record file", "submit --redis " + Url() + " '" + dir_ + "/b.wav' '" + dir_ + "'", ".tmp"},
      {"submit to a server that is not there", "submit --redis " + closedPort + " '" + dir_ + "/short.tmp' '" + dir_ +
       "'", "cannot connect"},
      {"worker with no jobs", "worker --redis " + Url() + " --jobs 0", "--jobs"},
      {"worker with a zero visibility timeout", "worker --redis " + Url() + " --visibility 0", "--visibility"},
      {"worker at a server that is not there", "worker --redis " + closedPort + " --root '" + dir_ + "'",
       "cannot connect"},
      {"worker without a root", "worker --redis " + Url(), "--root"},
      {"worker with a root that is not there", "worker --redis " + Url() + " --root '" + dir_ + "/none'", "root"},
      {"jobs with a bad port", "jobs --redis redis://127.0.0.1:http", "bad port"},
      {"submit to a server that never answers", "submit --redis " + mutePort + " '" + dir_ + "/short.tmp' '" + dir_ +
       "'", "no answer from the server"},
  };
  // The exit code, a single newline and the expected text are checked in one expectation, so the
  // message shows the whole output when any of them fails.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ShellRun r = Sh(Rectool() + " " + c.args);
    EXPECT_TRUE(r.code != 0 && std::count(r.out.begin(), r.out.end(), '\n') == 1 &&
                r.out.find(c.says) != std::string::npos)
        << "exit " << r.code << ": " << r.out;
  }
  // Closed only after every case has run, so the silent server stays up for the last case.
  close(mute);
  // XLEN of a stream that was never created is 0 too, so any job queued by these cases would show
  // here.
  EXPECT_EQ(Trim(Sh(Cli() + "XLEN rectool:jobs").out), "0");
}

}  // namespace
