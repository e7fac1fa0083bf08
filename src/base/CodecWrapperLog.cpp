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
  if (n >= size) n = size - 1;
  memcpy(buf, start, n);
  buf[n] = 0;
  return buf;
}

namespace {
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
const char* BaseName(const char* path) {
  if (path == nullptr) return "";
  const char* s = strrchr(path, '\\');
  if (s == nullptr) s = strrchr(path, '/');
  return s ? s + 1 : path;
}
}  // namespace

CCodecWrapperLog::CCodecWrapperLog() {}
CCodecWrapperLog::~CCodecWrapperLog() { CloseFileLocked(); }

void CCodecWrapperLog::Print(u32 dwLevel, const char* pchFile, const char* pchFunc, u32 dwLine,
                             u32 dwModule, u32, const char* pchFormat, ...) {
  if (pchFormat == nullptr || (dwModule & m_dwModuleMask) == 0) return;
  char msg[512];
  va_list ap;
  va_start(ap, pchFormat);
  vsnprintf(msg, 503, pchFormat, ap);
  va_end(ap);
  const char* tag = LevelTag(dwLevel);
  const char* file = BaseName(pchFile);
  const char* func = pchFunc ? pchFunc : "";
  u32 ports = m_dwPrintPorts;
  if (ports & LOG_PORT_FILE) {
    std::lock_guard<std::recursive_mutex> lock(m_fileLock);
    if (m_nFile >= 0) {
      plat::LocalTime t = plat::NowLocal();
      char line[1024];
      int n = snprintf(line, sizeof(line), "[%4d-%02d-%02d %02d:%02d:%02d.%03d][MCtrl][%s][%s(%d)|%s] %s",
                       t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, tag, file,
                       dwLine, func, msg);
      if (n > 0) WriteFileLocked(line, static_cast<size_t>(n) < sizeof(line) ? n : sizeof(line) - 1);
    }
  }
  if (ports & LOG_PORT_STDOUT) {
    printf("[ MCtrl ][ %s ][%s(%d)|%s] %s", tag, file, dwLine, func, msg);
  }
  if ((ports & LOG_PORT_TELNET) && (dwLevel & m_dwTelnetMask) && m_pfTelnet != nullptr) {
    char line[1024];
    if (dwLevel == LOG_LVL_DEBUG) {
      snprintf(line, sizeof(line), "\033[33m%s\033[0m", msg);
    } else if (dwLevel == LOG_LVL_ERROR || dwLevel == LOG_LVL_XERROR) {
      snprintf(line, sizeof(line), "\033[33m[ MCtrl ][ \033[31m%s\033[33m ][%s(%d)|%s] %s\033[0m", tag, file,
               dwLine, func, msg);
    } else {
      snprintf(line, sizeof(line), "\033[33m[ MCtrl ][ %s ][%s(%d)|%s] %s\033[0m", tag, file, dwLine, func, msg);
    }
    m_pfTelnet(line);
  }
}

void CCodecWrapperLog::OpenPtPort(u32 dwPorts) { m_dwPrintPorts |= dwPorts & 7; }
void CCodecWrapperLog::ClosePtPort(u32 dwPorts) { m_dwPrintPorts &= ~dwPorts; }
void CCodecWrapperLog::OpenLogFile(const void*, const char*, u32, u32, u32) {}
void CCodecWrapperLog::SetLogDir(const wchar_t*) {}
std::string CCodecWrapperLog::CurrentLogPath() const { return std::string(); }
void CCodecWrapperLog::OpenLogFileLocked(const void*, const char*, u32, u32, u32) {}
void CCodecWrapperLog::CloseFileLocked() {
  if (m_nFile >= 0) plat::FileClose(m_nFile);
  m_nFile = -1;
}
void CCodecWrapperLog::WriteFileLocked(const char* line, size_t len) { plat::FileWrite(m_nFile, line, len); }

void PrintSysErr(int nErrNum) { LOG_XERROR("[ErrID:%d] %s\n", nErrNum, plat::ErrorText(nErrNum).c_str()); }

void PrintLastError(const char* pchName) { PrintLastError(pchName, plat::LastError()); }

void PrintLastError(const char* pchName, int nError) {
  LOG_DEBUG("[M][][%s][ErrId:%d] %s\n", pchName != nullptr ? pchName : "", nError, plat::ErrorText(nError).c_str());
}

u32 PrintLastErrorEx(const char* pchName, const char* pchFile, const char* pchFunc, u32 dwLine) {
  int nError = plat::LastError();
  LOG_DEBUG("[Error][%s|%s (%d)] - [%s][ErrId:%d] %s\n", pchFile != nullptr ? pchFile : "",
            pchFunc != nullptr ? pchFunc : "", dwLine, pchName != nullptr ? pchName : "", nError,
            plat::ErrorText(nError).c_str());
  return static_cast<u32>(nError);
}
