// Start-up and diagnostic console commands exported by the library.
// The library starts itself when loaded; a host calls these only to change
// logging or to stop a transfer by number. The diagnostic console
// (RECORDTRANSFER_CONSOLE_PORT=port: telnet/nc to 127.0.0.1:port) runs the
// same commands by name.
#ifndef RECORDTRANSFER_RT_CONSOLE_H
#define RECORDTRANSFER_RT_CONSOLE_H

#include "recordtransfer/rt_types.h"

class CTransferWrapper;

// Platform console and log files; 0.
RT_API u16 DLLInitial();
// Moves the log files into pwcDir (at most 259 characters); 65535 for null.
RT_API u16 SetRecLogFilePath(const wchar_t* pwcDir);

extern "C" {
// System information and the codec plug-ins (already loaded ones stay).
RT_API void initgloble();
// Shuts the platform console down; 0.
RT_API int unitglobe();
// Print port switch: 0 all off, 1 standard output, 2 console, 3 log files.
RT_API int ptport(u32 dwPort, u32 dwOn);
// Verbose switch: non-zero adds detailed DEBUG lines.
RT_API int reclogon(u32 dwValue);
// SetRecLogFilePath with a UTF-8 directory; -1 for null.
RT_API int setreclogpath(const char* pchDir);
// Prints the help.
RT_API void rechelp();
// Asks transfer number dwIndex (in creation order) to stop; 0.
RT_API int stoptrans(u32 dwIndex);
RT_API void RegisTransfer(CTransferWrapper* pcTransfer);
RT_API void UnRegisTransfer(CTransferWrapper* pcTransfer);
}

#endif  // RECORDTRANSFER_RT_CONSOLE_H
