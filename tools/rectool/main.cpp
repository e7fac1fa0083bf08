// rectool: records media into record files, transfers them into MP4,
// inspects and analyses the results.
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "commands/CommandHelp.h"
#include "commands/Commands.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
      "usage: rectool [--help | --help-all | --version] COMMAND [ARGS]\n"
      "  demo [DIR]                     record a synthetic meeting and transfer it (default ./demo-out)\n"
      "  record [OPTIONS] OUT_BASE INPUT...\n"
      "                                 record media files as if they arrived live;\n"
      "                                 INPUT is video:PORT:FILE[:WINDOW][@FPS] or audio:PORT:FILE\n"
      "       --layout-type N           layout type of the composition (1 equal windows, 2 one large)\n"
      "       --start PORT=MS           a port joins MS milliseconds late (repeatable; video and audio)\n"
      "       --pause FROM_MS-TO_MS     pause the recording over that interval\n"
      "       --max-size BYTES          size limit of one record file\n"
      "       --wav-port PORT           mark that audio port's frames for the WAV copy (none by default)\n"
      "       --realtime                pace frames as they would arrive live\n"
      "       --force                   replace an existing recording of OUT_BASE (else refused)\n"
      "  transfer [--wav] [--static-picture BMP] [--loudness LUFS] [--json] RECORD.tmp... DEST_DIR\n"
      "                                 transfer record files into MP4 files\n"
      "  inspect RECORD.tmp [--json] [--frames]\n"
      "                                 show the header, streams, mode changes and pauses\n"
      "  analyze FILE.mp4 [--extract DIR]\n"
      "                                 show the MP4 analyser's values; write the raw streams\n"
      "  layouts FILE.png               draw every picture layout into one picture\n"
      "  submit --redis URL [--password-file F] [--wav] [--static-picture BMP] RECORD.tmp... DEST_DIR\n"
      "                                 queue one transfer job per recording (redis://[[USER]:PASS@]HOST:PORT)\n"
      "  worker --redis URL [--password-file F] --root DIR... [--name NAME] [--jobs N] [--visibility S]\n"
      "         [--drain S] [--retry-delay S]\n"
      "                                 run queued transfers below the roots, N at once (default one per\n"
      "                                 two cores); a job quiet for S seconds (default 60) is taken over\n"
      "  jobs --redis URL [--password-file F]\n"
      "                                 show queued, running, done and failed jobs\n"
      "  listen [--duration S] [--max-size BYTES] [--layout-type N] [--latency MS] [--silence MS] [--force]\n"
      "         [--source ADDR] SESSION.sdp OUT_BASE\n"
      "                                 record the RTP streams an SDP describes, live\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The library logs to standard output from the moment it is loaded, before
  // main runs (and a variable set by the program itself before that is lost:
  // the C library takes the environment afresh); the tool's own output is
  // what a person wants there. Run again with the log kept to the log files,
  // unless asked for it (RECORDTRANSFER_STDOUT_LOG=1).
  if (std::getenv("RECORDTRANSFER_STDOUT_LOG") == nullptr) {
    setenv("RECORDTRANSFER_STDOUT_LOG", "0", 1);
    execv("/proc/self/exe", argv);
  }
  av_log_set_level(AV_LOG_ERROR);
  // Paths are UTF-8 on disk; wide text at the library interface.
  if (std::setlocale(LC_ALL, "") == nullptr || MB_CUR_MAX == 1) std::setlocale(LC_ALL, "C.UTF-8");
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    const char* help = argc > 2 ? FindCommandHelp(argv[2]) : nullptr;  // rectool help COMMAND
    if (help != nullptr) {
      std::fputs(help, stdout);
      return 0;
    }
    Usage(argc < 2 ? stderr : stdout);
    PrintExitCodes(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--help-all") == 0) {  // the manual page's text
    Usage(stdout);
    PrintAllCommandHelp(stdout);
    PrintExitCodes(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0) {
    PrintVersion(stdout);
    return 0;
  }
  std::string cmd = argv[1];
  Args args(argv + 2, argv + argc);
  if (WantsHelp(args) && FindCommandHelp(cmd) != nullptr) {
    std::fputs(FindCommandHelp(cmd), stdout);
    return 0;
  }
  if (cmd == "demo") return CmdDemo(args);
  if (cmd == "record") return CmdRecord(args);
  if (cmd == "transfer") return CmdTransfer(args);
  if (cmd == "inspect") return CmdInspect(args);
  if (cmd == "analyze") return CmdAnalyze(args);
  if (cmd == "layouts") return CmdLayouts(args);
  if (cmd == "submit") return CmdSubmit(args);
  if (cmd == "worker") return CmdWorker(args);
  if (cmd == "jobs") return CmdJobs(args);
  if (cmd == "listen") return CmdListen(args);
  std::fprintf(stderr, "rectool: unknown command '%s'\n", cmd.c_str());
  Usage(stderr);
  PrintExitCodes(stderr);
  return 2;
}
