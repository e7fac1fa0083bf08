// The platform layer: the only code that calls the operating system.
// Everything else in the library goes through these functions.
#ifndef RT_BASE_PLATFORM_H
#define RT_BASE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recordtransfer/rt_types.h"

namespace plat {

// ---- Text ----
// UTF-32 wide text <-> UTF-8 (the "system code page" here). Invalid code
// points become U+FFFD.
std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const char* text);

// ---- Files ----
// A file handle; -1 is "no file".
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class OpenMode {
  kRead,          // existing file, read only
  kReadWrite,     // existing file, read and write
  kCreate,        // create or truncate, read and write
  kCreateNew,     // create, fail if anything (a link too) has the name; never follows a link
  kAppend,        // create if missing, writes go to the end
};
FileHandle FileOpen(const std::string& path_utf8, OpenMode mode);
// False when the system reports a failure (on Linux close() may be the only
// report of a deferred write error; LastError() tells which).
bool FileClose(FileHandle file);
// Reads up to `size` bytes; returns bytes read (0 at end), -1 on error.
long long FileRead(FileHandle file, void* buf, size_t size);
// Writes all bytes or fails; returns bytes written, -1 on error.
long long FileWrite(FileHandle file, const void* buf, size_t size);
// whence: 0 from start, 1 from current, 2 from end. Returns new position or -1.
long long FileSeek(FileHandle file, long long offset, int whence);
bool FileTruncateHere(FileHandle file);  // cut the file at the current position
bool FileFlush(FileHandle file);          // data reaches the disk (fdatasync)
long long FileSize(FileHandle file);
long long FileSizeOfPath(const std::string& path_utf8);  // -1 when missing
bool FileExists(const std::string& path_utf8);
// Anything with this name: a file, a directory, a link (also one that points nowhere).
bool EntryExists(const std::string& path_utf8);
bool FileDelete(const std::string& path_utf8);
// Renames a file, replacing what has the new name (one step for readers).
bool FileRename(const std::string& from_utf8, const std::string& to_utf8);
bool IsDirectory(const std::string& path_utf8);
bool MakeDirectory(const std::string& path_utf8);  // one level; true if it exists
// Names (not paths) of the regular files in a directory.
std::vector<std::string> ListRegularFiles(const std::string& dir_utf8);

// Free bytes available to the caller on the file system that holds `path`
// (the nearest existing ancestor is asked). Returns 0 or an errno value.
// Tests may replace the source with SetFreeSpaceSource.
int DiskFreeBytes(const std::string& path_utf8, u64* free_bytes);
using FreeSpaceSource = std::function<int(const std::string& path_utf8, u64* free_bytes)>;
void SetFreeSpaceSource(FreeSpaceSource source);  // empty: the real one
// Fault injection for tests: when a source is set, every FileWrite asks it
// first with the file's path and the write's size. It returns 0 to let the
// write through, or an errno value (ENOSPC, EIO, ...) to fail the write after
// only *accept_bytes bytes (0 unless the source sets it) reached the file, as
// a disk that fills up part way through a write does. Called on the writing
// thread, outside any lock of the platform layer.
using WriteFaultSource =
    std::function<int(const std::string& path_utf8, size_t size, size_t* accept_bytes)>;
void SetWriteFaultSource(WriteFaultSource source);  // empty: no faults
// Mount point of the file system holding `path` (nearest existing ancestor).
std::string MountPointOf(const std::string& path_utf8);

// ---- Threads ----
enum class ThreadPriority { kNormal, kAboveNormal, kHighest, kTimeCritical };
using ThreadHandle = unsigned long;  // pthread_t
// Starts a thread with the given stack size; false if it could not start.
bool ThreadStart(ThreadHandle* handle, const std::function<void()>& body,
                 size_t stack_bytes = 0x100000, const char* name = nullptr);
void ThreadJoin(ThreadHandle handle);
// Lets a thread end on its own without a join (used when a thread must stop
// itself and so cannot join itself).
void ThreadDetach(ThreadHandle handle);
bool ThreadIsSelf(ThreadHandle handle);
// Kept for callers holding a handle; Linux applies a level only from inside
// the thread (see SetCurrentThreadPriority), so this does nothing.
void ThreadSetPriority(ThreadHandle handle, ThreadPriority priority);
// Raises the calling thread: nice -2 / -5 / -10 for above normal / highest /
// time critical (no real-time class). Needs CAP_SYS_NICE; without it the
// thread stays at normal priority. Returns false when the level was refused.
bool SetCurrentThreadPriority(ThreadPriority priority);
void ThreadSetAffinity(ThreadHandle handle, u64 mask);
u32 CurrentThreadId();
void SleepMs(u32 ms);
u32 ProcessorCount();

// ---- Re-entrant critical section ----
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  bool TryEnter();
  void Leave();

 private:
  alignas(8) unsigned char storage_[64];  // pthread_mutex_t, recursive
};

// ---- Time ----
u32 TickCountMs();          // milliseconds since an arbitrary start, wraps
u64 MonotonicMicros();
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime NowLocal();

// ---- Dynamic loading ----
using ModuleHandle = void*;
// Loads a shared object; on failure returns null and sets *error (if given).
ModuleHandle DllLoad(const std::string& path, std::string* error = nullptr);
void* DllSymbol(ModuleHandle module, const char* name);
// File actually loaded for a handle (empty if unknown).
std::string DllFileName(ModuleHandle module);
// Full path of the module (executable or shared object) containing `address`.
std::string ModulePathOf(const void* address);
// Full path of a loaded module whose file name starts with `name`
// (for example "librecordtransfer"); empty if none.
std::string ModulePathByName(const char* name);

// ---- Processor ----
// CPUID leaf `leaf`: regs[0..3] = EAX, EBX, ECX, EDX.
void Cpuid(u32 leaf, u32 regs[4]);

// ---- Errors ----
int LastError();                       // errno of this thread
std::string ErrorText(int error);      // strerror

// ---- Locale ----
// Sets the character-type locale (only LC_CTYPE, so the host's number
// formatting is untouched) to the user's default, or C.UTF-8 when that is
// plain "C", so %ls conversions of non-ASCII paths work.
void SetUserCtypeLocale();

// ---- Environment ----
const char* GetEnv(const char* name);  // null when unset
bool StdoutIsTerminal();               // the process's standard output is a terminal
// Sets (value non-null) or removes (value null) a variable; for tests and
// start-up only: not safe while other threads read the environment.
bool SetEnv(const char* name, const char* value);

}  // namespace plat

#endif  // RT_BASE_PLATFORM_H
