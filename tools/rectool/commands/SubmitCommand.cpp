// rectool submit: one transfer job per recording on the Redis queue.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "queue/RedisJobQueue.h"
#include "queue/RedisUrl.h"
#include "session/TransferOptions.h"
#include "session/TransferRunner.h"

namespace fs = std::filesystem;

namespace {

// One line: a wrong command line gets one line of error.
#define RECTOOL_SUBMIT_USAGE                                                                       \
  "usage: rectool submit --redis URL [--password-file FILE] [--wav] [--static-picture BMP] "       \
  RECTOOL_TRANSFER_OPTIONS_USAGE " RECORD.tmp... DEST_DIR\n"

// Usage text without the help body, printed on every command-line error so the error stays one
// line plus usage.
const char kSubmitUsage[] = RECTOOL_SUBMIT_USAGE;

const CommandHelpEntry kHelp("submit",
    RECTOOL_SUBMIT_USAGE
    "Adds one transfer job per record file to the job queue on the Redis server at\n"
    "URL (redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]) and prints each job's id and\n"
    "recording. Paths are stored absolute: every worker must see the recordings\n"
    "and DEST_DIR at the same paths (a shared file system), inside its --root.\n"
    "Options:\n"
    "  --password-file FILE   the password on the first line of FILE, when the URL\n"
    "                         has none (else REDISCLI_AUTH, if set)\n"
    "  --wav                  also write the mixed audio as a WAV file into DEST_DIR\n"
    "  --static-picture BMP   picture for windows without a stream (default black)\n"
    RECTOOL_TRANSFER_OPTIONS_HELP
    "The worker transfers each job with these options, as `rectool transfer` would.\n");

// Workers on other machines see the same paths only if they are absolute.
std::string Absolute(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

}  // namespace

// Parses the command line and checks every recording name before connecting. It then submits one
// job per recording, all sharing DEST_DIR and options. Exit codes: 2 for a wrong command line or
// name, 1 for a queue failure, 0 when every job was queued.
int CmdSubmit(const Args& args) {
  std::string url, passwordFile, bmp;
  bool wav = false;
  TransferOptions options;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    // ParseTransferOption sees each argument first. A negative result is an error, and a positive
    // one means it consumed the argument. It gets &i so it can step past an option's value.
    const int taken = ParseTransferOption(args, &i, &options, &error);
    if (taken < 0) {
      std::fprintf(stderr, "rectool submit: %s\n", error.c_str());
      return 2;
    }
    if (taken > 0) continue;
    // An option that takes a value needs one more argument. A trailing "--redis" with nothing
    // after it falls through to the unknown-option branch.
    if (args[i] == "--redis" && i + 1 < args.size()) {
      url = args[++i];
    } else if (args[i] == "--password-file" && i + 1 < args.size()) {
      passwordFile = args[++i];
    } else if (args[i] == "--wav") {
      wav = true;
    } else if (args[i] == "--static-picture" && i + 1 < args.size()) {
      bmp = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "rectool submit: unknown option %s\n%s", args[i].c_str(), kSubmitUsage);
      return 2;
    } else {
      paths.push_back(args[i]);
    }
  }
  if (url.empty() || paths.size() < 2) {
    std::fputs(kSubmitUsage, stderr);
    return 2;
  }
  TransferJob job;
  // The last non-option argument is DEST_DIR; the rest are recordings.
  job.destDir = Absolute(paths.back());
  paths.pop_back();
  job.wav = wav;
  job.options = options.ToArgs();
  if (!bmp.empty()) job.staticPicture = Absolute(bmp);
  // All names are checked before any connection, so one bad name submits no job at all.
  for (const std::string& p : paths) {
    // The library names its output after the recording and wants ".tmp".
    if (!EndsWith(p, ".tmp")) {
      std::fprintf(stderr, "rectool submit: %s: a record file name ends in .tmp\n", p.c_str());
      return 2;
    }
  }
  std::string error;
  RedisUrl server;
  std::unique_ptr<RedisJobQueue> queue;
  // A URL that fails to parse leaves queue null, so the same branch prints Parse's error.
  // EnsureGroup must succeed before the first Submit.
  if (server.Parse(url, passwordFile, &error)) queue = RedisJobQueue::Connect(server, &error);
  if (!queue || !queue->EnsureGroup(&error)) {
    std::fprintf(stderr, "rectool submit: %s\n", error.c_str());
    return 1;
  }
  // The same job object is reused and only its recording changes. A Submit failure stops the loop,
  // but jobs queued earlier stay queued and their ids have already been printed.
  for (const std::string& p : paths) {
    job.recording = Absolute(p);
    std::string id;
    if (!queue->Submit(job, &id, &error)) {
      std::fprintf(stderr, "rectool submit: %s: %s\n", p.c_str(), error.c_str());
      return 1;
    }
    std::printf("%s %s\n", id.c_str(), job.recording.c_str());
  }
  return 0;
}
