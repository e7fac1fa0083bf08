// Start-up when a host loads the library. Only the shared library pulls in
// this file (whole archive), so static test programs do not start up.
#include "base/CodecWrapperLog.h"
#include "recordtransfer/rt_console.h"

namespace {

__attribute__((constructor)) void LibraryAttach() {
  LOG_INFO("DllMain:  DLL_PROCESS_ATTACH \n ");
  DLLInitial();
  initgloble();
}

__attribute__((destructor)) void LibraryDetach() { LOG_INFO("DllMain:  DLL_PROCESS_DETACH \n "); }

}  // namespace
