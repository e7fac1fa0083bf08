// Start-up when a host loads the library. Only the shared library pulls in
// this file (whole archive), so static test programs do not start up.
#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "recordtransfer/rt_console.h"

namespace {

__attribute__((constructor)) void LibraryAttach() {
  // A host whose standard output is its own (a command-line tool) can keep
  // the log off it from the first line on; the log files still get it. A
  // terminal is the person's at it: it shows only what the host prints,
  // unless asked for the log (RECORDTRANSFER_STDOUT_LOG=1).
  const char* out = plat::GetEnv("RECORDTRANSFER_STDOUT_LOG");
  const bool bOff = out != nullptr ? std::strcmp(out, "0") == 0 : plat::StdoutIsTerminal();
  if (bOff) GlobalLog().ClosePtPort(LOG_PORT_STDOUT);
  LOG_INFO("DllMain:  DLL_PROCESS_ATTACH \n ");
  DLLInitial();
  // An installed library sits in a directory the host may not write to:
  // the log files can be placed elsewhere from the first line on.
  const char* logDir = plat::GetEnv("RECORDTRANSFER_LOG_DIR");
  if (logDir != nullptr && logDir[0] != '\0') setreclogpath(logDir);
  initgloble();
}

__attribute__((destructor)) void LibraryDetach() { LOG_INFO("DllMain:  DLL_PROCESS_DETACH \n "); }

}  // namespace
