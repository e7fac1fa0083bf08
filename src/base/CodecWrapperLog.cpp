/*
 * The process-wide logger. Print formats a message once and sends it to the rotating log file,
 * standard output and the Telnet sink, as the atomic port bits allow. Console does the same for
 * uncut progress lines. The file handle, file list, byte counts and directory live under
 * m_fileLock. No file line is written until OpenLogFile has opened a file. WriteFileLocked moves
 * to the next file when the current one reaches the size limit. OpenPtPort and ClosePtPort change
 * the port bits and close the file when the file bit goes off.
 */
#include "base/CodecWrapperLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Platform.h"

CCodecWrapperLog& GlobalLog() {
  // Never destroyed: threads may still log while the process exits.
  static CCodecWrapperLog* log = new CCodecWrapperLog();
  return *log;
}

// Walks back from '(' (or the end) to the first space outside angle brackets. "void
// CFoo::Bar(int)" gives "CFoo::Bar", and "void CMap<int, char>::Get()" keeps "CMap<int,
// char>::Get" because that space is at depth 1.
const char* RtQualifiedName(const char* pretty, char* buf, size_t size) {
  if (pretty == nullptr || size == 0) return "";
  const char* paren = strchr(pretty, '(');
  const char* end = paren ? paren : pretty + strlen(pretty);
  const char* start = end;
  int depth = 0;
  while (start > pretty) {
    char c = start[-1];
    if (c == '>') ++depth;
    if (c == '<') --depth;
    if (c == ' ' && depth == 0) break;
    --start;
  }
  size_t n = static_cast<size_t>(end - start);
  // An over-long name keeps its leading part, cut to size-1 characters.
  if (n >= size) n = size - 1;
  memcpy(buf, start, n);
  buf[n] = 0;
  return buf;
}

namespace {
// The message buffer holds this many characters plus the terminator, so Print cuts messages at 502
// characters.
constexpr size_t kMaxMessageChars = 502;
constexpr size_t kMaxBasePath = 256;
// SetLogDir compares this limit with the directory's length in wide characters.
constexpr size_t kMaxDirChars = MAX_MC_PATH - 1;

const char* LevelTag(u32 level) {
  switch (level) {
    case LOG_LVL_INFO: return "INFO ";
    case LOG_LVL_ERROR: return "ERROR";
    case LOG_LVL_XERROR: return "ERROR";
    case LOG_LVL_WARN: return "WARN ";
    case LOG_LVL_DEBUG: return "DEBUG";
    default: return "OTHER";
  }
}

// The last backslash wins; the forward slash is looked for only when no backslash exists. So
// "a\b/c" gives "b/c".
const char* BaseName(const char* path) {
  if (path == nullptr) return "";
  const char* s = strrchr(path, '\\');
  if (s == nullptr) s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// Formats into a growing string (lines may exceed any fixed buffer).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Tries a 1024-byte stack buffer first. When vsnprintf reports n >= 1024, it formats again into
// n+1 bytes and drops the terminator. va_start is repeated because the first pass used up the
// list. A negative result gives an empty string.
std::string Format(const char* fmt, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof(small), fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(&out[0], out.size(), fmt, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(n));
  return out;
}
}  // namespace

CCodecWrapperLog::CCodecWrapperLog() { plat::SetUserCtypeLocale(); }

CCodecWrapperLog::~CCodecWrapperLog() {
  std::lock_guard<std::recursive_mutex> lock(m_fileLock);
  CloseFileLocked();
}

void CCodecWrapperLog::Print(u32 dwLevel, const char* pchFile, const char* pchFunc, u32 dwLine,
                             u32 dwModule, u32, const char* pchFormat, ...) {
  // RT_LOG always passes module 1, which shares a bit with the mask of 31.
  if (pchFormat == nullptr || (dwModule & m_dwModuleMask) == 0) return;
  char msg[kMaxMessageChars + 1];
  va_list ap;
  va_start(ap, pchFormat);
  // A failed format still writes the line's header, with an empty message.
  if (vsnprintf(msg, sizeof(msg), pchFormat, ap) < 0) msg[0] = 0;
  va_end(ap);
  const char* tag = LevelTag(dwLevel);
  const char* file = BaseName(pchFile);
  const char* func = pchFunc ? pchFunc : "";
  // The ports are read once, so one line uses one set of ports even if OpenPtPort runs meanwhile.
  const u32 ports = m_dwPrintPorts.load(std::memory_order_relaxed);

  if (ports & LOG_PORT_FILE) WriteFileLine(tag, file, dwLine, func, msg);
  if (ports & LOG_PORT_STDOUT) {
    printf("[ MCtrl ][ %s ][%s(%d)|%s] %s", tag, file, dwLine, func, msg);
  }
  // The sink is loaded once, so the value tested is the value called. WARN and XERROR never reach
  // Telnet, because their bits are outside m_dwTelnetMask.
  TelnetSink sink = m_pfTelnet.load();
  if ((ports & LOG_PORT_TELNET) && (dwLevel & m_dwTelnetMask) && sink != nullptr) {
    std::string line;
    // DEBUG goes to Telnet as the bare message in yellow, with no header. Error lines get the tag
    // in red.
    if (dwLevel == LOG_LVL_DEBUG) {
      line = Format("\033[33m%s\033[0m", msg);
    } else if (dwLevel == LOG_LVL_ERROR || dwLevel == LOG_LVL_XERROR) {
      line = Format("\033[33m[ MCtrl ][ \033[31m%s\033[33m ][%s(%d)|%s] %s\033[0m", tag, file, dwLine, func, msg);
    } else {
      line = Format("\033[33m[ MCtrl ][ %s ][%s(%d)|%s] %s\033[0m", tag, file, dwLine, func, msg);
    }
    sink(line.c_str());
  }
}

// The first vsnprintf with a null buffer measures the length. The copied list feeds the second
// pass because the first used up the original. n <= 0 gives an empty message. The Telnet port is
// never used here.
void CCodecWrapperLog::Console(const char* pchFile, const char* pchFunc, u32 dwLine, const char* pchFormat, ...) {
  if (pchFormat == nullptr) return;
  va_list ap;
  va_start(ap, pchFormat);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = vsnprintf(nullptr, 0, pchFormat, ap);
  va_end(ap);
  std::string msg(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  if (n > 0) vsnprintf(&msg[0], msg.size(), pchFormat, ap2);
  va_end(ap2);
  msg.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const u32 ports = m_dwPrintPorts.load(std::memory_order_relaxed);
  if (ports & LOG_PORT_FILE) {
    WriteFileLine(LevelTag(LOG_LVL_INFO), BaseName(pchFile), dwLine, pchFunc ? pchFunc : "", msg.c_str());
  }
  if (ports & LOG_PORT_STDOUT) {
    // Flushed so that progress lines appear at once.
    fputs(msg.c_str(), stdout);
    fflush(stdout);
  }
}

void CCodecWrapperLog::WriteFileLine(const char* pchTag, const char* pchFile, u32 dwLine, const char* pchFunc,
                                     const char* pchMsg) {
  // The lock covers the time stamp, the write and any rotation, so lines from different threads do
  // not interleave or rotate twice.
  std::lock_guard<std::recursive_mutex> lock(m_fileLock);
  if (m_nFile < 0) return;
  plat::LocalTime t = plat::NowLocal();
  std::string line = Format("[%4d-%02d-%02d %02d:%02d:%02d.%03d][MCtrl][%s][%s(%d)|%s] %s", t.year, t.month, t.day,
                            t.hour, t.minute, t.second, t.millisecond, pchTag, pchFile, dwLine, pchFunc, pchMsg);
  WriteFileLocked(line.data(), line.size());
}

// Only successful writes are counted. The limit is checked after the write, so a file can exceed
// m_dwMaxSize by up to one line.
void CCodecWrapperLog::WriteFileLocked(const char* line, size_t len) {
  if (m_nFile < 0 || m_vecLogInfo.empty()) return;
  if (plat::FileWrite(m_nFile, line, len) < 0) return;
  LogFileInfo& cur = m_vecLogInfo[m_byCurFile];
  cur.dwWritten += static_cast<u32>(len);
  if (cur.dwWritten < m_dwMaxSize) return;
  // Full: empty and continue in the next file (after the last, the first).
  CloseFileLocked();
  // The index wraps: with three files, index 2 goes back to 0.
  m_byCurFile = static_cast<u8>(m_byCurFile + 1u >= m_vecLogInfo.size() ? 0 : m_byCurFile + 1);
  LogFileInfo& next = m_vecLogInfo[m_byCurFile];
  // If this open fails, m_nFile stays negative and file lines are dropped until OpenLogFile runs
  // again.
  m_nFile = plat::FileOpen(next.path, plat::OpenMode::kCreate);
  next.dwWritten = 0;
}

void CCodecWrapperLog::CloseFileLocked() {
  if (m_nFile >= 0) plat::FileClose(m_nFile);
  m_nFile = -1;
}

// The lines go through LOG_INFO, so they reach whichever ports are open now.
void CCodecWrapperLog::PrintHelp(bool bOpen) {
  if (bOpen) {
    LOG_INFO("功    能:设置打印的端口\n");
    LOG_INFO("参数描述:\n");
    LOG_INFO("  dwPort: 0 -- 关闭所有端口打印\n");
    LOG_INFO("          1 -- 在串口打印日志\n");
    LOG_INFO("          2 -- 在Telnet打印日志\n");
    LOG_INFO("          3 -- 在mediasdk_log.txt打印日志\n");
  } else {
    LOG_INFO("功    能:关闭端口打印\n");
    LOG_INFO("参数描述:\n");
    LOG_INFO(" dwport:   0 -- 关闭所以端口打印\n");
    LOG_INFO("           1 -- 在串口打印日志\n");
    LOG_INFO("           2 -- 在VexInit设定的端口打印日志\n");
  }
  LOG_INFO("============================\n");
  LOG_INFO("当前打印端口 :%d\n", m_dwPrintPorts.load());
}

// Help (63) is tested first, since 63 also has port bits. Example: ports 1, then OpenPtPort(4)
// gives 5; OpenPtPort(8) has no bit of 7 and turns every port off.
void CCodecWrapperLog::OpenPtPort(u32 dwPorts) {
  if (dwPorts == LOG_PORT_HELP) {
    PrintHelp(true);
    return;
  }
  const u32 dwAll = LOG_PORT_STDOUT | LOG_PORT_TELNET | LOG_PORT_FILE;
  if ((dwPorts & dwAll) == 0) {
    m_dwPrintPorts = 0;
  } else {
    m_dwPrintPorts |= dwPorts & dwAll;
  }
  // Turning the file bit on again does not reopen a file; that needs OpenLogFile.
  if ((m_dwPrintPorts & LOG_PORT_FILE) == 0) {
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    CloseFileLocked();
    m_dwMaxSize = 0;
    m_byCurFile = 0;
  }
}

void CCodecWrapperLog::ClosePtPort(u32 dwPorts) {
  if (dwPorts == LOG_PORT_HELP) {
    PrintHelp(false);
    return;
  }
  // Any bits are cleared, including bits outside 1|2|4.
  m_dwPrintPorts &= ~dwPorts;
  if ((m_dwPrintPorts & LOG_PORT_FILE) == 0) {
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    CloseFileLocked();
    m_dwMaxSize = 0;
    m_byCurFile = 0;
  }
}

void CCodecWrapperLog::SetLogDir(const wchar_t* pwcDir) {
  std::string strDir = plat::WideToUtf8(pwcDir);
  // The input is converted before the null test, so the log line can show it.
  LOG_INFO(">>>>>>Input log dir: %s\n", pwcDir != nullptr ? strDir.c_str() : "(null)");
  if (pwcDir == nullptr) return;
  if (wcslen(pwcDir) > kMaxDirChars) {
    LOG_ERROR("Input log dir is too long (%d characters), ignored.\n", static_cast<int>(wcslen(pwcDir)));
    return;
  }
  // OpenLogFileLocked reads the directory under the same lock.
  std::lock_guard<std::recursive_mutex> lock(m_fileLock);
  m_strLogDir = strDir;
  m_bDirSet = TRUE;
}

void CCodecWrapperLog::OpenLogFile(const void* pModule, const char* pchName, u32 dwMaxKB, u32 dwCount,
                                   u32 dwFallback) {
  // The lock is recursive because the LOG_INFO and LOG_ERROR calls inside take it again through
  // WriteFileLine.
  std::lock_guard<std::recursive_mutex> lock(m_fileLock);
  OpenLogFileLocked(pModule, pchName, dwMaxKB, dwCount, dwFallback);
}

bool CCodecWrapperLog::LogDirectory(const void* pModule, const char* pchName, u32 dwFallback,
                                    std::string* pstrDir) {
  // The SetLogDir directory is used only when dwFallback is 0, and it always ends in '/'.
  if (dwFallback == 0 && m_bDirSet && !m_strLogDir.empty()) {
    *pstrDir = m_strLogDir;
    if (pstrDir->back() != '/') *pstrDir += '/';
    return true;
  }
  // The platform layer directly: the module-path helpers log through this
  // logger, which must not depend on them.
  std::string strFile;
  if (pModule != nullptr) {
    strFile = plat::ModulePathOf(pModule);
  } else {
    // The library's file is "lib<name>.so"; when the name is not loaded as a
    // shared object (a static build), the module holding the logger.
    strFile = plat::ModulePathByName(pchName);
    if (strFile.empty()) strFile = plat::ModulePathByName((std::string("lib") + pchName).c_str());
    if (strFile.empty()) strFile = plat::ModulePathOf(reinterpret_cast<const void*>(&GlobalLog));
  }
  const size_t slash = strFile.find_last_of('/');
  // The result keeps its trailing slash. There is no directory when there is no '/' or when it
  // would reach MAX_MC_PATH.
  if (slash == std::string::npos || slash + 1 >= MAX_MC_PATH) {
    LOG_ERROR("GetModulePath() failed!\n");
    return false;
  }
  *pstrDir = strFile.substr(0, slash + 1);
  return true;
}

void CCodecWrapperLog::OpenLogFileLocked(const void* pModule, const char* pchName, u32 dwMaxKB, u32 dwCount,
                                         u32 dwFallback) {
  // A refused call leaves the current file open. Past this point the old file is closed first, so
  // a later failure leaves no file.
  if (pchName == nullptr || pchName[0] == 0 || dwCount == 0 || dwMaxKB == 0) return;
  CloseFileLocked();
  // bWide only changes the wording of messages.
  const bool bWide = m_bDirSet != FALSE;

  std::string strDir;
  if (!LogDirectory(pModule, pchName, dwFallback, &strDir)) return;
  LOG_INFO("--------> final log path: %s\n", strDir.c_str());
  const std::string strBase = strDir + pchName;
  if (strBase.size() >= kMaxBasePath) {
    LOG_ERROR("Log file path is too long: %s\n", strBase.c_str());
    return;
  }

  // 0x3FFFFF * 1024 = 4294966272 still fits in a u32.
  if (dwMaxKB > 0x3FFFFF) dwMaxKB = 0x3FFFFF;  // the byte count is 32-bit
  m_dwMaxSize = dwMaxKB * 1024;
  m_byCurFile = 0;
  // The file index is a byte.
  if (dwCount > 255) dwCount = 255;
  m_vecLogInfo.clear();
  for (u32 i = 1; i <= dwCount; ++i) {
    m_vecLogInfo.push_back(LogFileInfo{i, strBase + Format("_%d.log", i), 0});
    if (bWide) LOG_INFO("m_vecLogInfoW[%d].awchLogPath = %s \n", i - 1, m_vecLogInfo.back().path.c_str());
  }

  // A first file that is already full means the last run wrote on in the
  // second one. Counts start from the sizes on disk, so files stay bounded
  // across restarts.
  long long llFirst = plat::FileSizeOfPath(m_vecLogInfo[0].path);
  // Example: 1024 KB and two files, with _1.log at 1,048,576 bytes or more, start on _2.log. If
  // that file is also full, the first write rotates.
  if (llFirst > 0 && static_cast<u64>(llFirst) >= m_dwMaxSize) {
    m_byCurFile = dwCount >= 2 ? 1 : 0;
  }
  LogFileInfo& cur = m_vecLogInfo[m_byCurFile];
  long long llCur = plat::FileSizeOfPath(cur.path);
  // With one file (or dwCount 1), a full file is created again instead of appended.
  if (m_byCurFile == 0 && llCur > 0 && static_cast<u64>(llCur) >= m_dwMaxSize) {
    // A single full file: start it again.
    m_nFile = plat::FileOpen(cur.path, plat::OpenMode::kCreate);
    cur.dwWritten = 0;
  } else {
    m_nFile = plat::FileOpen(cur.path, plat::OpenMode::kAppend);
    cur.dwWritten = llCur > 0 ? static_cast<u32>(llCur) : 0;
  }
  if (m_nFile >= 0) return;

  if (bWide) {
    LOG_ERROR("_wfopen(\"%s\") failed.\n", cur.path.c_str());
  } else {
    LOG_ERROR("fopen(\"%s\") failed.\n", cur.path.c_str());
  }
  // The single retry passes dwFallback 1, so it ignores the SetLogDir directory. A second failure
  // does not retry again.
  if (dwFallback == 0) {
    LOG_INFO("Because open log file failed, so change log path and use default path and reopen log file.\n");
    OpenLogFileLocked(pModule, pchName, dwMaxKB, dwCount, 1);
  }
}

std::string CCodecWrapperLog::CurrentLogPath() const {
  std::lock_guard<std::recursive_mutex> lock(m_fileLock);
  // Empty whenever no file is open, even if a file list exists.
  if (m_nFile < 0 || m_vecLogInfo.empty()) return std::string();
  return m_vecLogInfo[m_byCurFile].path;
}

void PrintSysErr(int nErrNum) { LOG_XERROR("[ErrID:%d] %s\n", nErrNum, plat::ErrorText(nErrNum).c_str()); }

void PrintLastError(const char* pchName) { PrintLastError(pchName, plat::LastError()); }

void PrintLastError(const char* pchName, int nError) {
  LOG_DEBUG("[M][][%s][ErrId:%d] %s\n", pchName != nullptr ? pchName : "", nError, plat::ErrorText(nError).c_str());
}

u32 PrintLastErrorEx(const char* pchName, const char* pchFile, const char* pchFunc, u32 dwLine) {
  // The error is read before LOG_DEBUG, whose own calls could change it.
  int nError = plat::LastError();
  LOG_DEBUG("[Error][%s|%s (%d)] - [%s][ErrId:%d] %s\n", pchFile != nullptr ? pchFile : "",
            pchFunc != nullptr ? pchFunc : "", dwLine, pchName != nullptr ? pchName : "", nError,
            plat::ErrorText(nError).c_str());
  return static_cast<u32>(nError);
}
