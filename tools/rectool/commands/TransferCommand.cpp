// rectool transfer: record files into MP4 files, one transfer after another.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "commands/JsonText.h"
#include "session/TransferRunner.h"

namespace {

const CommandHelpEntry kHelp("transfer",
    "usage: rectool transfer [--wav] [--static-picture BMP] [--loudness LUFS] [--names] [--json] RECORD.tmp...\n"
    "       DEST_DIR\n"
    "Transfers each record file into an MP4 file in DEST_DIR (H.264 1920x1080 at\n"
    "15 fps, AAC 32 kHz mono), one after another.\n"
    "Options:\n"
    "  --wav                  also write the WAV copy beside the record file: the decoded\n"
    "                         audio of the frames marked for it (record --wav-port)\n"
    "  --static-picture BMP   picture for windows without a stream (default black)\n"
    "  --loudness LUFS        normalise the mix to LUFS (EBU R128, e.g. -23; -70 to -5)\n"
    "                         with a slow gain and a true-peak limiter, so a voice keeps\n"
    "                         its level however many take part (default: each of N\n"
    "                         ports at 1/N)\n"
    "  --names                draw each participant's name (record --name, listen, or a\n"
    "                         host's RtSetParticipantName; kept in RECORD.names) as a\n"
    "                         caption along the bottom of its window\n"
    "  --json                 standard output carries only JSON, one object per line:\n"
    "      {\"type\":\"start\",\"record\":R}\n"
    "      {\"type\":\"progress\",\"record\":R,\"percent\":P,\"readBytes\":N,\"totalBytes\":T}\n"
    "          P rises from 0 to 100 (100 only once the transfer has succeeded)\n"
    "      {\"type\":\"file\",\"record\":R,\"kind\":\"mp4\"|\"wav\",\"path\":F}   each file made\n"
    "      {\"type\":\"result\",\"record\":R,\"errorId\":E,\"meaning\":M,\"seconds\":S,\"files\":[F...]}\n"
    "          E is the transfer error id: 0 success, 400 header unreadable,\n"
    "          401 reading ended early (stopped, or the file is cut short),\n"
    "          402 a schedule change or the final flush refused, 403 a frame\n"
    "          refused or the MP4 lacks a track the recording needs, 404 no\n"
    "          frame. When a transfer could not start, E is null\n"
    "          and \"setupCode\" holds the library's result code (null when the\n"
    "          record file does not exist). \"cutShort\":true marks a recording\n"
    "          cut short (E 401): it ends inside a frame, as a recorder that\n"
    "          stopped abruptly leaves it, and everything before the cut is in\n"
    "          the files listed. \"files\" lists the files left: a failed\n"
    "          transfer keeps only files that play.\n"
    "A recording cut short counts as done, with a warning on standard error.\n"
    "Interrupted (Ctrl-C), the transfer stops and its files are removed.\n"
    "Exit code 1 when any transfer failed.\n");

// --json: one object per line on standard output, flushed at once so a
// script sees each as it happens.
class JsonLines : public TransferObserver {
 public:
  // out: borrowed, open for the object's life.
  explicit JsonLines(FILE* out) : m_out(out) {}
  void Start(const std::string& record) {
    m_record = JsonEscape(record);
    m_lastPercent = -1;
    std::fprintf(m_out, "{\"type\":\"start\",\"record\":\"%s\"}\n", m_record.c_str());
    std::fflush(m_out);
  }
  void OnProgress(u32 readBytes, u32 totalBytes) override {
    readBytes = std::min(readBytes, totalBytes);
    // 100 only once the transfer has succeeded (Result).
    int percent = std::min(99, static_cast<int>(static_cast<u64>(readBytes) * 100 / totalBytes));
    if (percent > m_lastPercent) Progress(percent, readBytes, totalBytes);
  }
  void OnFile(const std::string& path) override {
    size_t dot = path.rfind('.');
    std::string kind = dot == std::string::npos ? "" : path.substr(dot + 1);
    std::fprintf(m_out, "{\"type\":\"file\",\"record\":\"%s\",\"kind\":\"%s\",\"path\":\"%s\"}\n", m_record.c_str(),
                JsonEscape(kind).c_str(), JsonEscape(path).c_str());
    std::fflush(m_out);
  }
  // A transfer that ran: its error id; one that could not start: its setup
  // code (null when there was no record file to start with).
  void Result(const TransferResult* r, const char* setupCode, const std::string& meaning) {
    const bool done = r != nullptr && r->setupCode == 0 && (r->errorId == 0 || r->cutShort);
    if (done && m_lastPercent < 100) Progress(100, 0, 0);
    std::string files;
    if (r != nullptr)
      for (const std::string& f : r->files) files += (files.empty() ? "\"" : ",\"") + JsonEscape(f) + "\"";
    if (r != nullptr && r->setupCode == 0)
      std::fprintf(m_out, "{\"type\":\"result\",\"record\":\"%s\",\"errorId\":%u,\"meaning\":\"%s\",\"seconds\":%.3f,"
                  "\"files\":[%s]%s}\n",
                  m_record.c_str(), r->errorId, JsonEscape(meaning).c_str(), r->seconds, files.c_str(),
                  r->cutShort ? ",\"cutShort\":true" : "");
    else
      std::fprintf(m_out, "{\"type\":\"result\",\"record\":\"%s\",\"errorId\":null,\"setupCode\":%s,\"meaning\":\"%s\","
                  "\"files\":[]}\n",
                  m_record.c_str(), setupCode, JsonEscape(meaning).c_str());
    std::fflush(m_out);
  }

 private:
  void Progress(int percent, u32 readBytes, u32 totalBytes) {
    m_lastPercent = percent;
    if (percent == 100)
      std::fprintf(m_out, "{\"type\":\"progress\",\"record\":\"%s\",\"percent\":100}\n", m_record.c_str());
    else
      std::fprintf(m_out, "{\"type\":\"progress\",\"record\":\"%s\",\"percent\":%d,\"readBytes\":%u,\"totalBytes\":%u}\n",
                  m_record.c_str(), percent, readBytes, totalBytes);
    std::fflush(m_out);
  }

  FILE* m_out;
  std::string m_record;  // escaped
  int m_lastPercent = -1;
};

}  // namespace

int CmdTransfer(const Args& args) {
  bool wav = false, json = false, names = false;
  std::string bmp;
  bool useLoudness = false;
  double loudness = 0;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wav") {
      wav = true;
    } else if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--names") {
      names = true;
    } else if (args[i] == "--static-picture" && i + 1 < args.size()) {
      bmp = args[++i];
    } else if (args[i] == "--loudness" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      char* end = nullptr;
      loudness = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != 0 || !(loudness >= -70 && loudness <= -5)) {
        std::fprintf(stderr, "rectool transfer: --loudness takes a target in LUFS, -70 to -5\n");
        return 2;
      }
      useLoudness = true;
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "rectool transfer: unknown option %s\n", args[i].c_str());
      return 2;
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.size() < 2) {
    std::fprintf(stderr,
                 "usage: rectool transfer [--wav] [--static-picture BMP] [--loudness LUFS] [--names] [--json] "
                 "RECORD.tmp... DEST_DIR\n");
    return 2;
  }
  std::string dest = paths.back();
  paths.pop_back();
  struct stat st;
  if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "rectool: destination %s is not a directory\n", dest.c_str());
    return 1;
  }
  if (access(dest.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "rectool: destination %s is not writable\n", dest.c_str());
    return 1;
  }
  if (!bmp.empty() && stat(bmp.c_str(), &st) != 0) {
    std::fprintf(stderr, "rectool: static picture %s does not exist\n", bmp.c_str());
    return 1;
  }
  InstallInterruptHandler();
  CZovRecordTransfer facade;
  facade.Init();
  TransferRunner runner(facade);
  if (useLoudness) runner.SetLoudness(loudness);
  runner.SetCaptions(names);
  // The library writes a few lines of its own to standard output; with
  // --json they go to standard error, so standard output is JSON alone.
  std::unique_ptr<FILE, int (*)(FILE*)> jsonOut(nullptr, std::fclose);
  if (json) {
    std::fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    jsonOut.reset(fd < 0 ? nullptr : fdopen(fd, "w"));
    if (!jsonOut || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "rectool: cannot set up the JSON output\n");
      return 1;
    }
  }
  JsonLines jsonLines(jsonOut.get());
  if (json) runner.SetObserver(&jsonLines);
  int failures = 0;
  for (const std::string& tmp : paths) {
    if (g_rectoolInterrupted) break;
    if (json) jsonLines.Start(tmp);
    if (stat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      const std::string why = RecordFileProblem(tmp);
      std::fprintf(stderr, "rectool: %s: %s\n", tmp.c_str(), why.c_str());
      if (json) jsonLines.Result(nullptr, "null", why);
      ++failures;
      continue;
    }
    if (!json) std::printf("Transferring %s\n", tmp.c_str());
    TransferResult r = runner.Run(tmp, dest, wav, bmp, true);
    if (r.setupCode != 0) {
      const std::string why = SetupFailureText(tmp, r.setupCode);
      std::fprintf(stderr, "rectool: %s: the transfer could not start: %s\n", tmp.c_str(), why.c_str());
      if (json) jsonLines.Result(&r, std::to_string(r.setupCode).c_str(), "the transfer could not start: " + why);
      ++failures;
      continue;
    }
    if (r.errorId != 0 && g_rectoolInterrupted) {
      // An interrupted transfer leaves no half file behind.
      for (const std::string& f : r.files) {
        if (std::remove(f.c_str()) == 0) std::fprintf(stderr, "rectool: interrupted; removed %s\n", f.c_str());
      }
      r.files.clear();
    }
    if (json) {
      jsonLines.Result(&r, nullptr,
                       r.errorId == 0 ? TransferErrorText(0)
                       : r.cutShort   ? CutShortText()
                                      : TransferFailureText(tmp, dest, r.errorId));
    } else {
      // A failed transfer keeps only a file that plays.
      for (const std::string& f : r.files) {
        std::printf(r.errorId == 0 || r.cutShort ? "  wrote %s\n"
                                                 : "  kept %s (what was transferred before the failure)\n",
                    f.c_str());
      }
    }
    if (r.cutShort) {
      std::fprintf(stderr, "rectool: warning: %s: %s\n", tmp.c_str(), CutShortText());
    } else if (r.errorId != 0) {
      std::fprintf(stderr, "rectool: %s: transfer error %u: %s\n", tmp.c_str(), r.errorId,
                   TransferFailureText(tmp, dest, r.errorId).c_str());
      ++failures;
      continue;
    }
    if (!json) std::printf("  done in %.2f s\n", r.seconds);
  }
  return failures == 0 && !g_rectoolInterrupted ? 0 : 1;
}
