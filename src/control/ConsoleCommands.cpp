// Start-up steps and the console commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/LoadDll.h"
#include "base/Platform.h"
#include "base/SysUtils.h"
#include "control/VexConsole.h"
#include "recordtransfer/rt_console.h"
#include "recordtransfer/rt_results.h"
#include "transfer/TransferRegistry.h"

namespace {

// Any address inside this library: the log files live beside it.
const void* ModuleAddress() { return reinterpret_cast<const void*>(&DLLInitial); }

// Telnet sink of the global log: each log text is printed on the console through VexPrintf.
void TelnetToConsole(const char* text) { VexPrintf(1, 0, "%s", text); }

// Each command reads its arguments with ConsoleArgNumber and a default: ptport without arguments
// uses port 63, which ptport ignores; reclogon defaults to 1 and stoptrans to index 0; "help" is
// the same as "rechelp".
void RegisterConsoleCommands() {
  CVexConsole& c = CVexConsole::Instance();
  c.RegisterCommand("ptport", [](const TConsoleLine& l) {
    ptport(static_cast<u32>(ConsoleArgNumber(l, 0, 63)), static_cast<u32>(ConsoleArgNumber(l, 1, 1)));
  });
  c.RegisterCommand("reclogon", [](const TConsoleLine& l) { reclogon(static_cast<u32>(ConsoleArgNumber(l, 0, 1))); });
  c.RegisterCommand("setreclogpath", [](const TConsoleLine& l) {
    setreclogpath(l.args.empty() ? nullptr : l.args[0].c_str());
  });
  c.RegisterCommand("rechelp", [](const TConsoleLine&) { rechelp(); });
  c.RegisterCommand("help", [](const TConsoleLine&) { rechelp(); });
  c.RegisterCommand("stoptrans", [](const TConsoleLine& l) { stoptrans(static_cast<u32>(ConsoleArgNumber(l, 0, 0))); });
  c.RegisterCommand("initgloble", [](const TConsoleLine&) { initgloble(); });
  c.RegisterCommand("unitglobe", [](const TConsoleLine&) { unitglobe(); });
}

}  // namespace

// The telnet sink is set before anything logs; VexInit runs only when the console is not yet
// initialised, then ptport(3, 1) opens the file port and the log file before the module registers.
// Always returns RT_OK.
u16 DLLInitial() {
  GlobalLog().SetTelnetSink(TelnetToConsole);
  RegisterConsoleCommands();
  if (!IsVexInitd()) VexInit(0, 0, 0, 512, 1024);
  ptport(3, 1);
  VexRegistModule("recordtransfer.dll");
  LOG_INFO("VexInit and VexRegistModule(\"mrecordtransfer.dll\").\n");
  return RT_OK;
}

// The path is copied into a zero-filled buffer of MAX_MC_PATH with at most MAX_MC_PATH - 1
// characters, so it is always terminated; ptport(3, 1) then calls OpenLogFile again after the
// directory is set.
u16 SetRecLogFilePath(const wchar_t* pwcDir) {
  if (pwcDir == nullptr) {
    LOG_ERROR("Input pszFilePath = NULL.\n");
    return RT_ERR_GENERIC;
  }
  wchar_t dir[MAX_MC_PATH];
  std::memset(dir, 0, sizeof(dir));
  std::wcsncpy(dir, pwcDir, MAX_MC_PATH - 1);
  GlobalLog().SetLogDir(dir);
  ptport(3, 1);
  return RT_OK;
}

extern "C" {

// Stores the processor count and whether the hardware codec is supported in the globals, then
// loads the libraries when a loader exists.
void initgloble() {
  g_dwProcessorNum = plat::ProcessorCount();
  LOG_INFO(">>>>>>>>>> NumberProcessors: %d\n", g_dwProcessorNum.load());
  g_bIsSupportIntelHW = IsSupportHwCodec();
  LOG_INFO(">>>>>>>>>> bIsSupportIntelHW: %d\n", g_bIsSupportIntelHW.load());
  if (g_pcLoadDll != nullptr) g_pcLoadDll->LoadAllDll();
}

int unitglobe() {
  VexQuit();
  return RT_S_OK;
}

// Port 0 passes 0 to OpenPtPort whatever dwOn is; ports 1 to 3 open or close stdout, telnet or
// file output, and opening port 3 also opens the log file; any other port does nothing. The result
// is always RT_S_OK.
int ptport(u32 dwPort, u32 dwOn) {
  CCodecWrapperLog& log = GlobalLog();
  switch (dwPort) {
    case 0:
      log.OpenPtPort(0);
      break;
    case 1:
      if (dwOn) log.OpenPtPort(LOG_PORT_STDOUT);
      else log.ClosePtPort(LOG_PORT_STDOUT);
      break;
    case 2:
      if (dwOn) log.OpenPtPort(LOG_PORT_TELNET);
      else log.ClosePtPort(LOG_PORT_TELNET);
      break;
    case 3:
      if (dwOn) {
        log.OpenPtPort(LOG_PORT_FILE);
        log.OpenLogFile(ModuleAddress(), "recordtransfer", 20480, 2, 0);
      } else {
        log.ClosePtPort(LOG_PORT_FILE);
      }
      break;
    default:
      break;
  }
  return RT_S_OK;
}

int reclogon(u32 dwValue) {
  // Any nonzero value turns the VERBOSE lines on.
  g_dwRecLogOn = dwValue;
  return RT_S_OK;
}

// A null path gives RT_S_FAIL; otherwise the UTF-8 text is widened and cut to MAX_MC_PATH - 1
// characters before being passed on.
int setreclogpath(const char* pchDir) {
  if (pchDir == nullptr) return RT_S_FAIL;
  std::wstring w = plat::Utf8ToWide(pchDir);
  if (w.size() > MAX_MC_PATH - 1) w.resize(MAX_MC_PATH - 1);
  return SetRecLogFilePath(w.c_str());
}

// Prints the build date and time and the command list at debug level.
void rechelp() {
  LOG_DEBUG("\n[RecordTransfer]  Compile Time: %s - %s \n", __DATE__, __TIME__);
  LOG_DEBUG("================== 公共接口 =================\n");
  LOG_DEBUG("模块初始化       ：initgloble ()\n");
  LOG_DEBUG("模块卸载         ：unitglobe (BOOL32 bStart)\n");
  LOG_DEBUG("设置打印端口     ：ptport (u32 dwPort)//0-关闭打印，1-串口，2-Telnet，3-Log\n");
  LOG_DEBUG("================== 调试接口 =================\n");
  LOG_DEBUG("强制结束转码     ：stoptrans (u32 dwIndex = 0)\n");
}

// Stops the registered transfer at dwIndex and always returns RT_S_OK.
int stoptrans(u32 dwIndex) {
  StopRegisteredTransfer(dwIndex);
  return RT_S_OK;
}

}  // extern "C"
