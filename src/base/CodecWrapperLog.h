// The process-wide logger: one call writes one line to standard output,
// the platform console (Telnet port) and a pair of rotating log files.
#ifndef RT_BASE_CODECWRAPPERLOG_H
#define RT_BASE_CODECWRAPPERLOG_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "recordtransfer/rt_types.h"

// Levels are bits; each call passes exactly one.
enum : u32 {
  LOG_LVL_INFO = 1,
  LOG_LVL_ERROR = 2,
  LOG_LVL_XERROR = 4,  // a repeated error, tagged "ERROR"
  LOG_LVL_WARN = 8,
  LOG_LVL_DEBUG = 16,
};

// Print ports.
enum : u32 {
  LOG_PORT_STDOUT = 1,
  LOG_PORT_TELNET = 2,
  LOG_PORT_FILE = 4,
  LOG_PORT_HELP = 63,  // OpenPtPort / ClosePtPort: print the help
};

class CCodecWrapperLog {
 public:
  CCodecWrapperLog();
  ~CCodecWrapperLog();
  CCodecWrapperLog(const CCodecWrapperLog&) = delete;
  CCodecWrapperLog& operator=(const CCodecWrapperLog&) = delete;

  // True when a line of this level can reach a port; the logging macros
  // test this before formatting anything.
  bool IsOn(u32 level) const {
    u32 ports = m_dwPrintPorts.load(std::memory_order_relaxed);
    if (ports & (LOG_PORT_STDOUT | LOG_PORT_FILE)) return true;
    return (ports & LOG_PORT_TELNET) && (level & m_dwTelnetMask) &&
           m_pfTelnet.load(std::memory_order_relaxed) != nullptr;
  }

  // Writes one line (the message supplies its own line end). The message is
  // cut at 502 characters. dwModule must share a bit with the module mask.
  void Print(u32 dwLevel, const char* pchFile, const char* pchFunc, u32 dwLine, u32 dwModule,
             u32 dwUnused, const char* pchFormat, ...) __attribute__((format(printf, 8, 9)));

  // A progress line meant for the console: the message alone on the
  // standard-output port (when open), and an INFO line in the log file. Not
  // cut at 502 characters. Never printed behind the host's back.
  void Console(const char* pchFile, const char* pchFunc, u32 dwLine, const char* pchFormat, ...)
      __attribute__((format(printf, 5, 6)));

  // 63: help. No bit of 1|2|4: all ports off. Else the bits are added.
  // With the file bit off afterwards the log file is closed.
  void OpenPtPort(u32 dwPorts);
  // 63: help. Else the bits are removed (the file bit closes the file).
  void ClosePtPort(u32 dwPorts);
  // (Re)opens the rotating files "<dir><pchName>_<n>.log", n = 1..dwCount, of
  // dwMaxKB KB each. dir: the SetLogDir directory unless dwFallback is 1 or
  // none was set, else the directory of the module containing pModule (null:
  // the loaded module named pchName or "lib"+pchName, else the module holding
  // this logger). An open failure is retried once in the module directory.
  void OpenLogFile(const void* pModule, const char* pchName, u32 dwMaxKB, u32 dwCount, u32 dwFallback);
  // Remembers the directory for the next OpenLogFile; null: nothing.
  void SetLogDir(const wchar_t* pwcDir);

  u32 PrintPorts() const { return m_dwPrintPorts.load(); }
  // Path of the file now written (empty when none); for tests and diagnostics.
  std::string CurrentLogPath() const;

  // Where the Telnet port writes; null sends it nowhere. Set by the console.
  using TelnetSink = void (*)(const char* text);
  void SetTelnetSink(TelnetSink sink) { m_pfTelnet.store(sink); }

 private:
  struct LogFileInfo {
    u32 dwNumber;      // from 1
    std::string path;  // UTF-8
    u32 dwWritten;     // bytes in the file
  };
  void OpenLogFileLocked(const void* pModule, const char* pchName, u32 dwMaxKB, u32 dwCount, u32 dwFallback);
  bool LogDirectory(const void* pModule, const char* pchName, u32 dwFallback, std::string* pstrDir);
  void CloseFileLocked();
  void WriteFileLocked(const char* line, size_t len);
  // One log file line (time stamp, tag, place, message), when a file is open.
  void WriteFileLine(const char* pchTag, const char* pchFile, u32 dwLine, const char* pchFunc, const char* pchMsg);
  void PrintHelp(bool bOpen);

  // Levels shown on the Telnet port: INFO, ERROR, DEBUG.
  const u32 m_dwTelnetMask = LOG_LVL_INFO | LOG_LVL_ERROR | LOG_LVL_DEBUG;
  const u32 m_dwModuleMask = 31;
  std::atomic<u32> m_dwPrintPorts{LOG_PORT_STDOUT | LOG_PORT_TELNET | LOG_PORT_FILE};
  std::atomic<TelnetSink> m_pfTelnet{nullptr};

  // Guards everything below: the file step (write, count, rotate), the file
  // list and the directory. Recursive: opening logs through Print.
  mutable std::recursive_mutex m_fileLock;
  BOOL32 m_bDirSet = FALSE;
  std::string m_strLogDir;  // UTF-8
  int m_nFile = -1;         // plat::FileHandle
  u32 m_dwMaxSize = 0;      // bytes
  u8 m_byCurFile = 0;       // index into m_vecLogInfo
  std::vector<LogFileInfo> m_vecLogInfo;
};

// The one logger of the process, created on first use.
CCodecWrapperLog& GlobalLog();

// System error reports.
// XERROR "[ErrID:%d] %s\n" with errnum and its text.
void PrintSysErr(int nErrNum);
// DEBUG "[M][][%s][ErrId:%d] %s\n" with the name of the failed call and the
// thread's last error (or nError when given) and its text.
void PrintLastError(const char* pchName);
void PrintLastError(const char* pchName, int nError);
// The same with the caller's place; returns the error.
u32 PrintLastErrorEx(const char* pchName, const char* pchFile, const char* pchFunc, u32 dwLine);

// Reduces __PRETTY_FUNCTION__ to "Class::Method".
const char* RtQualifiedName(const char* pretty, char* buf, size_t size);

#define RT_LOG(level, ...)                                                               \
  do {                                                                                   \
    CCodecWrapperLog& rt_log_ = GlobalLog();                                             \
    if (rt_log_.IsOn(level)) {                                                           \
      char rt_fn_[128];                                                                  \
      rt_log_.Print(level, __FILE__, RtQualifiedName(__PRETTY_FUNCTION__, rt_fn_, sizeof(rt_fn_)), \
                    __LINE__, 1, 3, __VA_ARGS__);                                        \
    }                                                                                    \
  } while (0)

// The console lines ("m_pNewMp4CB>>>%s\n" ...): see CCodecWrapperLog::Console.
#define LOG_CONSOLE(...)                                                                 \
  do {                                                                                   \
    CCodecWrapperLog& rt_log_ = GlobalLog();                                             \
    if (rt_log_.PrintPorts() & (LOG_PORT_STDOUT | LOG_PORT_FILE)) {                      \
      char rt_fn_[128];                                                                  \
      rt_log_.Console(__FILE__, RtQualifiedName(__PRETTY_FUNCTION__, rt_fn_, sizeof(rt_fn_)), __LINE__, \
                      __VA_ARGS__);                                                      \
    }                                                                                    \
  } while (0)

#define LOG_INFO(...) RT_LOG(LOG_LVL_INFO, __VA_ARGS__)
#define LOG_ERROR(...) RT_LOG(LOG_LVL_ERROR, __VA_ARGS__)
#define LOG_XERROR(...) RT_LOG(LOG_LVL_XERROR, __VA_ARGS__)
#define LOG_WARN(...) RT_LOG(LOG_LVL_WARN, __VA_ARGS__)
#define LOG_DEBUG(...) RT_LOG(LOG_LVL_DEBUG, __VA_ARGS__)

#endif  // RT_BASE_CODECWRAPPERLOG_H
