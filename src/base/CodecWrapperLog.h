// The process-wide logger: one call writes one line to standard output,
// the platform console (Telnet port) and a pair of rotating log files.
#ifndef RT_BASE_CODECWRAPPERLOG_H
#define RT_BASE_CODECWRAPPERLOG_H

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
};

class CCodecWrapperLog {
 public:
  CCodecWrapperLog();
  ~CCodecWrapperLog();

  // True when a line of this level would reach any port; the logging macros
  // test this before formatting anything.
  bool IsOn(u32 level) const { return m_dwPrintPorts != 0 && level != 0; }

  void Print(u32 dwLevel, const char* pchFile, const char* pchFunc, u32 dwLine, u32 dwModule,
             u32 dwUnused, const char* pchFormat, ...) __attribute__((format(printf, 8, 9)));

  void OpenPtPort(u32 dwPorts);
  void ClosePtPort(u32 dwPorts);
  // pModule: an address inside the module whose directory holds the files
  // (null: the module named pchName). dwFallback 1: always the module's directory.
  void OpenLogFile(const void* pModule, const char* pchName, u32 dwMaxKB, u32 dwCount, u32 dwFallback);
  void SetLogDir(const wchar_t* pwcDir);

  u32 PrintPorts() const { return m_dwPrintPorts; }
  // Path of the file now written (empty when none); for tests and diagnostics.
  std::string CurrentLogPath() const;

  // Where the Telnet port writes; null sends it nowhere. Set by the console.
  using TelnetSink = void (*)(const char* text);
  void SetTelnetSink(TelnetSink sink) { m_pfTelnet = sink; }

 private:
  struct LogFileInfo {
    u32 dwNumber;
    std::string path;
    u32 dwWritten;
  };
  void OpenLogFileLocked(const void* pModule, const char* pchName, u32 dwMaxKB, u32 dwCount, u32 dwFallback);
  void CloseFileLocked();
  void WriteFileLocked(const char* line, size_t len);

  u32 m_dwTelnetMask = 19;  // INFO, ERROR, DEBUG
  u32 m_dwModuleMask = 31;
  volatile u32 m_dwPrintPorts = 7;
  BOOL32 m_bDirSet = FALSE;
  int m_nFile = -1;
  u32 m_dwMaxSize = 0;
  u8 m_byCurFile = 0;
  std::string m_strLogDir;
  std::vector<LogFileInfo> m_vecLogInfo;
  TelnetSink m_pfTelnet = nullptr;
  // Guards the file step (write, count, rotate) and the file list.
  mutable std::recursive_mutex m_fileLock;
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

#define LOG_INFO(...) RT_LOG(LOG_LVL_INFO, __VA_ARGS__)
#define LOG_ERROR(...) RT_LOG(LOG_LVL_ERROR, __VA_ARGS__)
#define LOG_XERROR(...) RT_LOG(LOG_LVL_XERROR, __VA_ARGS__)
#define LOG_WARN(...) RT_LOG(LOG_LVL_WARN, __VA_ARGS__)
#define LOG_DEBUG(...) RT_LOG(LOG_LVL_DEBUG, __VA_ARGS__)

#endif  // RT_BASE_CODECWRAPPERLOG_H
