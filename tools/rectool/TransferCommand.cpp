// rectool transfer: record files into MP4 files, one transfer after another.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Commands.h"
#include "TransferRunner.h"

// Options may come anywhere, and every other argument is a path, the last being the destination. A
// trailing --static-picture with no value falls through to the unknown-option branch and exits
// with 2.
int CmdTransfer(const Args& args) {
  bool wav = false;
  std::string bmp;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wav") {
      wav = true;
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
    std::fprintf(stderr, "usage: rectool transfer [--wav] [--static-picture BMP] RECORD.tmp... DEST_DIR\n");
    return 2;
  }
  // The destination must be an existing, writable directory, checked before any transfer runs.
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
  // The interrupt handler is installed before the loop, and one initialised facade serves the
  // runner for every record file in turn.
  InstallInterruptHandler();
  CZovRecordTransfer facade;
  facade.Init();
  TransferRunner runner(facade);
  int failures = 0;
  for (const std::string& tmp : paths) {
    // After an interrupt the remaining files are not attempted.
    if (g_rectoolInterrupted) break;
    // A missing or non-regular record file counts as a failure, but the loop goes on to the next
    // file.
    if (stat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "rectool: %s: no such record file\n", tmp.c_str());
      ++failures;
      continue;
    }
    std::printf("Transferring %s\n", tmp.c_str());
    TransferResult r = runner.Run(tmp, dest, wav, bmp, true);
    if (r.setupCode != 0) {
      std::fprintf(stderr, "rectool: %s: the transfer could not start: %s\n", tmp.c_str(),
                   SetupFailureText(tmp, r.setupCode).c_str());
      ++failures;
      continue;
    }
    // A failed transfer keeps only a file that plays.
    for (const std::string& f : r.files) {
      // Only announced files that actually exist on disk are listed.
      if (stat(f.c_str(), &st) != 0) continue;
      std::printf(r.errorId == 0 ? "  wrote %s\n" : "  kept %s (what was transferred before the failure)\n",
                  f.c_str());
    }
    if (r.errorId != 0) {
      std::fprintf(stderr, "rectool: %s: transfer error %u: %s\n", tmp.c_str(), r.errorId,
                   TransferFailureText(tmp, dest, r.errorId).c_str());
      // The MP4 file is deleted only when the error coincides with an interrupt; other failures
      // keep it.
      if (g_rectoolInterrupted && !r.dstFile.empty()) {
        // An interrupted transfer leaves no half file behind.
        std::remove(r.dstFile.c_str());
        std::fprintf(stderr, "rectool: interrupted; removed %s\n", r.dstFile.c_str());
      }
      ++failures;
      continue;
    }
    std::printf("  done in %.2f s\n", r.seconds);
  }
  // Exit code 0 requires every file to transfer and no interrupt.
  return failures == 0 && !g_rectoolInterrupted ? 0 : 1;
}
