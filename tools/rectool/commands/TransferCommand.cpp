// rectool transfer: record files into MP4 files, one transfer after another.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"
#include "commands/JsonText.h"
#include "session/SessionRecorder.h"
#include "session/TransferRunner.h"

namespace {

const CommandHelpEntry kHelp("transfer",
    "usage: rectool transfer [--wav] [--static-picture BMP] " RECTOOL_TRANSFER_OPTIONS_USAGE
    " [--json] RECORD.tmp... DEST_DIR\n"
    "       rectool transfer --follow [--quiet-limit SECONDS] [OPTIONS] RECORD.tmp DEST_DIR\n"
    "Transfers each recording into an MP4 file in DEST_DIR (H.264, by default\n"
    "1920x1080 at 15 fps; AAC 32 kHz mono), one after another. A recording a size\n"
    "limit split into RECORD.tmp, RECORD-1.tmp ... RECORD-9.tmp is one meeting and\n"
    "comes out as one MP4 (split only by the MP4's own size limit); a missing piece\n"
    "is reported and the rest transferred.\n"
    "Options:\n"
    "  --follow               transfer a recording while it is being recorded: wait at\n"
    "                         the end of what has been written, go on into its next\n"
    "                         pieces, and end when the recorder closes the recording,\n"
    "                         so the MP4 is complete seconds after the meeting ends.\n"
    "                         RECORD.tmp may not exist yet. A line on standard error\n"
    "                         every 5 s tells how far behind the recording it is\n"
    "  --quiet-limit SECONDS  --follow: a recording nothing was written to for this\n"
    "                         long is taken as over (the recorder died; default 30;\n"
    "                         a recording paused for longer ends there too)\n"
    "  --wav                  also write the WAV copy beside the record file: the decoded\n"
    "                         audio of the frames marked for it (record --wav-port)\n"
    "  --static-picture BMP   picture for windows without a stream (default black)\n"
    RECTOOL_TRANSFER_OPTIONS_HELP
    "  --json                 standard output carries only JSON, one object per line:\n"
    "      {\"type\":\"start\",\"record\":R}\n"
    "      {\"type\":\"progress\",\"record\":R,\"percent\":P,\"readBytes\":N,\"totalBytes\":T}\n"
    "          P rises from 0 to 100 (100 only once the transfer has succeeded)\n"
    "      {\"type\":\"file\",\"record\":R,\"kind\":\"mp4\"|\"wav\",\"path\":F}   each file made\n"
    "      {\"type\":\"follow\",\"record\":R,\"piece\":K,\"behindMs\":B}   --follow: when the\n"
    "          piece read or the whole seconds behind the recording change\n"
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
    "          transfer keeps only files that play. \"missingPieces\":[K...] lists\n"
    "          pieces of the recording that were missing and passed over.\n"
    "A recording cut short counts as done, with a warning on standard error.\n"
    "Interrupted (Ctrl-C), the transfer stops and its files are removed.\n"
    "Exit code 1 when any transfer failed.\n");

// --json: one object per line on standard output, flushed at once so a
// script sees each as it happens.
class JsonLines : public TransferObserver {
 public:
  // out: borrowed, open for the object's life.
  explicit JsonLines(FILE* out) : m_out(out) {}
  // Resets the per-recording dedupe state, so each recording's progress and follow lines start
  // afresh.
  void Start(const std::string& record) {
    m_record = JsonEscape(record);
    m_lastPercent = -1;
    m_lastPiece = -1;
    m_lastBehindSeconds = -1;
    std::fprintf(m_out, "{\"type\":\"start\",\"record\":\"%s\"}\n", m_record.c_str());
    std::fflush(m_out);
  }
  // readBytes is clamped to totalBytes and the percent is capped at 99. For example, 512 of 1024
  // bytes gives 50. A line is printed only when the percent rises, so repeated calls at 50 print
  // once.
  void OnProgress(u32 readBytes, u32 totalBytes) override {
    readBytes = std::min(readBytes, totalBytes);
    // 100 only once the transfer has succeeded (Result).
    int percent = std::min(99, static_cast<int>(static_cast<u64>(readBytes) * 100 / totalBytes));
    if (percent > m_lastPercent) Progress(percent, readBytes, totalBytes);
  }
  // Prints only when the piece or the whole seconds behind change. With 1200 ms and then 1900 ms
  // on the same piece, only the first prints; 2100 ms prints again.
  void OnBehind(u32 behindMs, u32 piece) override {
    const long seconds = static_cast<long>(behindMs / 1000);
    if (static_cast<long>(piece) == m_lastPiece && seconds == m_lastBehindSeconds) return;
    m_lastPiece = static_cast<long>(piece);
    m_lastBehindSeconds = seconds;
    std::fprintf(m_out, "{\"type\":\"follow\",\"record\":\"%s\",\"piece\":%u,\"behindMs\":%u}\n", m_record.c_str(),
                 piece, behindMs);
    std::fflush(m_out);
  }
  // The kind is the text after the last dot: "out/rec.mp4" gives "mp4". A path without a dot gives
  // an empty kind.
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
    // The transfer counts as done when it started and either succeeded or was cut short. Only then
    // is a final 100 emitted, and only if none was emitted before.
    const bool done = r != nullptr && r->setupCode == 0 && (r->errorId == 0 || r->cutShort);
    if (done && m_lastPercent < 100) Progress(100, 0, 0);
    std::string files;
    if (r != nullptr)
      for (const std::string& f : r->files) files += (files.empty() ? "\"" : ",\"") + JsonEscape(f) + "\"";
    std::string missing;
    // Bit k of missingPieces marks piece k, checked for k from 0 to 31. For example, a mask of 6
    // (bits 1 and 2) lists [1,2].
    for (u32 k = 0; r != nullptr && k < 32; ++k)
      if ((r->missingPieces >> k) & 1u) missing += (missing.empty() ? "" : ",") + std::to_string(k);
    if (!missing.empty()) missing = ",\"missingPieces\":[" + missing + "]";
    // A transfer that started reports its errorId. Otherwise errorId is null and setupCode is
    // inserted as raw text, which is why callers pass "null" or a number already turned into a
    // string.
    if (r != nullptr && r->setupCode == 0)
      std::fprintf(m_out, "{\"type\":\"result\",\"record\":\"%s\",\"errorId\":%u,\"meaning\":\"%s\",\"seconds\":%.3f,"
                  "\"files\":[%s]%s%s}\n",
                  m_record.c_str(), r->errorId, JsonEscape(meaning).c_str(), r->seconds, files.c_str(),
                  r->cutShort ? ",\"cutShort\":true" : "", missing.c_str());
    else
      std::fprintf(m_out, "{\"type\":\"result\",\"record\":\"%s\",\"errorId\":null,\"setupCode\":%s,\"meaning\":\"%s\","
                  "\"files\":[]}\n",
                  m_record.c_str(), setupCode, JsonEscape(meaning).c_str());
    std::fflush(m_out);
  }

 private:
  // The 100 line carries no byte counts, since Result calls it with zeros.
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
  // Starting at -1 lets the first 0% be printed.
  int m_lastPercent = -1;
  long m_lastPiece = -1;
  long m_lastBehindSeconds = -1;
};

// Waits for a recording that is to be followed to have its first file
// with a header and a frame; false when none came within quietLimitMs.
bool AwaitRecording(const std::string& tmp, u32 quietLimitMs) {
  // Polls every 50 ms until RecordFileProblem finds nothing wrong with the file. It returns false
  // on an interrupt or once the quiet limit has passed since the call.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietLimitMs);
  while (!RecordFileProblem(tmp).empty()) {
    if (g_rectoolInterrupted || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

// Validates the command line, the destination and the picture. It then runs one transfer per
// recording, reporting in text or JSON lines. Exit codes: 2 for a wrong command line, 1 when the
// destination or picture is bad, or when any recording failed or the run was interrupted,
// otherwise 0.
int CmdTransfer(const Args& args) {
  bool wav = false, json = false, follow = false;
  u32 quietLimitMs = 30000;
  std::string bmp;
  TransferOptions options;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    const int taken = ParseTransferOption(args, &i, &options, &error);
    if (taken < 0) {
      std::fprintf(stderr, "rectool transfer: %s\n", error.c_str());
      return 2;
    }
    if (taken > 0) continue;
    if (args[i] == "--wav") {
      wav = true;
    } else if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--follow") {
      follow = true;
    } else if (args[i] == "--quiet-limit" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      char* end = nullptr;
      // The whole string must parse as a number. The negated range test also rejects NaN, since
      // every comparison with NaN is false. For example, "2.5" becomes 2500 ms.
      const double seconds = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != 0 || !(seconds >= 0.1 && seconds <= 86400)) {
        std::fprintf(stderr, "rectool transfer: --quiet-limit takes SECONDS, 0.1 to 86400\n");
        return 2;
      }
      quietLimitMs = static_cast<u32>(seconds * 1000);
    } else if (args[i] == "--static-picture" && i + 1 < args.size()) {
      bmp = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "rectool transfer: unknown option %s\n", args[i].c_str());
      return 2;
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.size() < 2) {
    std::fprintf(stderr, "usage: rectool transfer [--wav] [--static-picture BMP] " RECTOOL_TRANSFER_OPTIONS_USAGE
                         " [--json] RECORD.tmp... DEST_DIR\n"
                         "       rectool transfer --follow [--quiet-limit SECONDS] [OPTIONS] RECORD.tmp DEST_DIR\n");
    return 2;
  }
  std::string dest = paths.back();
  paths.pop_back();
  if (follow && paths.size() != 1) {
    std::fprintf(stderr, "rectool transfer: --follow takes one RECORD.tmp\n");
    return 2;
  }
  struct stat st;
  // The destination is checked once, before any transfer starts.
  const std::string destProblem = DestDirProblem(dest);
  if (!destProblem.empty()) {
    std::fprintf(stderr, "rectool: %s\n", destProblem.c_str());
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
  runner.SetOptions(options);
  runner.SetJoinPieces(true);
  runner.SetFollow(follow, quietLimitMs);
  // The library writes a few lines of its own to standard output; with
  // --json they go to standard error, so standard output is JSON alone.
  std::unique_ptr<FILE, int (*)(FILE*)> jsonOut(nullptr, std::fclose);
  // stdout is flushed first so nothing buffered lands on the wrong stream. dup keeps the real
  // standard output for jsonOut, and dup2 then sends file descriptor 1, including the library's
  // own lines, to standard error. jsonOut is closed with fclose when the function returns.
  if (json) {
    std::fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    jsonOut.reset(fd < 0 ? nullptr : fdopen(fd, "w"));
    if (!jsonOut || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "rectool: cannot set up the JSON output\n");
      return 1;
    }
  }
  // The object is built even without --json, with a null stream. Every use of it is guarded by
  // json, and the observer is set only then.
  JsonLines jsonLines(jsonOut.get());
  if (json) runner.SetObserver(&jsonLines);
  int failures = 0;
  for (const std::string& tmp : paths) {
    if (g_rectoolInterrupted) break;
    if (json) jsonLines.Start(tmp);
    // A follow that saw no recording arrive only warns here. The stat check below then counts a
    // still-missing file as a failure.
    if (follow && !AwaitRecording(tmp, quietLimitMs) && !g_rectoolInterrupted) {
      std::fprintf(stderr, "rectool: %s: no recording began there within %.1f s\n", tmp.c_str(), quietLimitMs / 1000.0);
    }
    // A missing or non-regular path fails without running the transfer. In JSON its setupCode is
    // null, as the help describes.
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
    // On an interrupt the failed transfer's files are removed. The list is cleared so neither the
    // JSON nor the text report names them. A file is reported as removed only when std::remove
    // succeeded.
    if (r.errorId != 0 && g_rectoolInterrupted) {
      // An interrupted transfer leaves no half file behind.
      for (const std::string& f : r.files) {
        if (std::remove(f.c_str()) == 0) std::fprintf(stderr, "rectool: interrupted; removed %s\n", f.c_str());
      }
      r.files.clear();
    }
    // The meaning text follows the same order as the warnings below: success first, then cut
    // short, then the failure text for the error id.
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
    // Only bits 1 to 9 are reported here. The piece name is built from the recording name without
    // its last four characters (".tmp"), so "a/rec.tmp" gives the base "a/rec".
    for (u32 k = 1; k <= 9; ++k) {
      if (((r.missingPieces >> k) & 1u) == 0) continue;
      std::fprintf(stderr,
                   "rectool: warning: %s: piece %u of the recording (%s) is missing or unreadable; the MP4 leaves "
                   "out that part of the meeting\n",
                   tmp.c_str(), k, RecordPieceName(tmp.substr(0, tmp.size() - 4), k).c_str());
    }
    if (follow && r.worstBehindMs != 0 && !json) {
      std::printf("  at most %.1f s behind the recording\n", r.worstBehindMs / 1000.0);
    }
    // A recording cut short is a warning and not a failure. Any other nonzero error counts as a
    // failure, and continue skips the "done in" line.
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
  // An interrupt makes the exit code 1 even if every transfer that ran succeeded.
  return failures == 0 && !g_rectoolInterrupted ? 0 : 1;
}
