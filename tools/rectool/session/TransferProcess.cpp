#include "session/TransferProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session/TransferRunner.h"

extern char** environ;

namespace {

const int kReportFd = 3;

// Reports every further tenth of the record file read on the report pipe.
class TenthReporter : public TransferObserver {
 public:
  explicit TenthReporter(FILE* out) : m_out(out) {}
  void OnProgress(u32 readBytes, u32 totalBytes) override {
    const int tenth = static_cast<int>(std::min<u64>(10, u64{readBytes} * 10 / totalBytes));
    for (; m_tenth < tenth; ++m_tenth) std::fprintf(m_out, "progress %d\n", (m_tenth + 1) * 10);
    std::fflush(m_out);
  }
  void OnFile(const std::string&) override {}

 private:
  FILE* m_out;  // borrowed
  int m_tenth = 0;
};

}  // namespace

TransferProcess::~TransferProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    Wait();
  }
  if (m_fd >= 0) close(m_fd);
}

bool TransferProcess::Start(const std::string& tmpPath, const std::string& destDir, bool wav,
                            const std::string& staticPicture, const std::vector<std::string>& options,
                            std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // Keep the write end off descriptor 3 itself, so that dup2 clears its
  // close-on-exec flag.
  int writeFd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  if (writeFd < 0) {
    close(fds[0]);
    *error = std::string("fcntl: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> argv = {"rectool", "worker", "--child", tmpPath, destDir,
                                   "--parent", std::to_string(getpid())};
  if (wav) argv.push_back("--wav");
  if (!staticPicture.empty()) {
    argv.push_back("--static-picture");
    argv.push_back(staticPicture);
  }
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeFd, kReportFd);
  // The library prints a few lines of its own on standard output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // A process group of its own: Ctrl-C on the worker's terminal, or a
  // service manager's SIGTERM to the worker's group, reaches the worker only;
  // the worker decides when its transfers stop.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(writeFd);
  if (rc != 0) {
    close(fds[0]);
    *error = std::string("posix_spawn: ") + std::strerror(rc);
    return false;
  }
  m_pid = pid;
  m_fd = fds[0];
  m_partial.clear();
  return true;
}

bool TransferProcess::ReadLines(int timeoutMs, std::vector<std::string>* lines) {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  const int n = poll(&p, 1, timeoutMs);
  if (n <= 0) return true;
  char buf[4096];
  const ssize_t got = read(m_fd, buf, sizeof(buf));
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) {
    if (!m_partial.empty()) lines->push_back(m_partial);
    m_partial.clear();
    close(m_fd);
    m_fd = -1;
    return false;
  }
  m_partial.append(buf, static_cast<size_t>(got));
  size_t nl;
  while ((nl = m_partial.find('\n')) != std::string::npos) {
    lines->push_back(m_partial.substr(0, nl));
    m_partial.erase(0, nl + 1);
  }
  return true;
}

void TransferProcess::Signal(int sig) {
  if (m_pid > 0) kill(m_pid, sig);
}

int TransferProcess::Wait() {
  int status = 0;
  if (m_pid <= 0) return status;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  return status;
}

int RunTransferChild(const Args& args) {
  std::vector<std::string> paths;
  bool wav = false;
  std::string bmp;
  long parent = -1;
  TransferOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    const int taken = ParseTransferOption(args, &i, &options, &error);
    if (taken < 0) {
      std::fprintf(stderr, "rectool worker: %s\n", error.c_str());
      return 2;
    }
    if (taken > 0) continue;
    if (args[i] == "--wav") {
      wav = true;
    } else if (args[i] == "--static-picture" && i + 1 < args.size()) {
      bmp = args[++i];
    } else if (args[i] == "--parent" && i + 1 < args.size()) {
      parent = std::atol(args[++i].c_str());
    } else {
      paths.push_back(args[i]);
    }
  }
  // A worker killed outright takes its transfers with it; the job then goes
  // to another worker after the visibility timeout.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (paths.size() != 2 || parent <= 0 || getppid() != parent) return 2;
  // Out of the terminal's foreground group, a message must not stop it.
  signal(SIGTTOU, SIG_IGN);
  FILE* report = fdopen(kReportFd, "w");
  if (report == nullptr) return 2;
  InstallInterruptHandler();
  CZovRecordTransfer facade;
  facade.Init();
  TransferRunner runner(facade);
  runner.SetOptions(options);
  // A recording that continues in numbered pieces is one meeting.
  runner.SetJoinPieces(true);
  TenthReporter progress(report);
  runner.SetObserver(&progress);
  TransferResult r = runner.Run(paths[0], paths[1], wav, bmp, false);
  if (r.setupCode != 0) {
    std::fprintf(report, "setup %u\n", r.setupCode);
  } else {
    std::fprintf(report, "result %u %.3f %d\n", r.errorId, r.seconds, r.cutShort ? 1 : 0);
  }
  std::fclose(report);
  return 0;
}
