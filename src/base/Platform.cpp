/*
 * Wraps the Linux calls the library needs behind plain functions: UTF-8 and UTF-32 conversion,
 * file and directory access, free space and mount points, threads, a recursive mutex, clocks,
 * shared object loading, CPUID, errno text, locale and environment. Two process-wide hooks let
 * tests replace the free space answer and make FileWrite fail. Each hook is a std::function
 * guarded by its own mutex. Most calls interrupted by a signal (EINTR) are repeated; close() is
 * not.
 */
#include "base/Platform.h"

#include <cpuid.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <clocale>
#include <memory>
#include <mutex>

namespace plat {

// ---- Text ----

std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) {
    u32 c = static_cast<u32>(*text);
    // Values beyond U+10FFFF and UTF-16 surrogates cannot be carried by UTF-8, so they are
    // replaced by U+FFFD before encoding.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Code points U+10000..U+10FFFF take four bytes. The clamp above keeps c>>18 at most 4, so
      // the lead byte stays at or below 0xF4.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToWide(const char* text) {
  std::wstring out;
  if (text == nullptr) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    u32 c = *p;
    int extra = 0;
    // The lead byte's high bits give the number of continuation bytes, and only its payload bits
    // are kept in c.
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F; extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F; extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07; extra = 3;
    } else {
      // A stray continuation byte, or a lead byte of 0xF8 or above, gives one U+FFFD, and decoding
      // resumes at the next byte.
      out += static_cast<wchar_t>(0xFFFD);
      ++p;
      continue;
    }
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // The terminating zero also fails this check, so a sequence cut short by the end of the
      // string never reads past it.
      if ((p[i] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (!ok) {
      // p has moved only past the lead byte, so the bytes after it are decoded again as characters
      // of their own.
      out += static_cast<wchar_t>(0xFFFD);
      continue;
    }
    p += extra;
    out += static_cast<wchar_t>(c);
  }
  return out;
}

// ---- Files ----

FileHandle FileOpen(const std::string& path, OpenMode mode) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode 0644 matters only
  // when a file is created.
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  int fd;
  // An open interrupted by a signal is repeated rather than reported as a failure.
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

bool FileClose(FileHandle file) {
  // A negative handle, such as kNoFile, has nothing to close and counts as success.
  if (file < 0) return true;
  // The descriptor is released even when close() reports EINTR: never retry.
  return ::close(file) == 0 || errno == EINTR;
}

long long FileRead(FileHandle file, void* buf, size_t size) {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  // Short reads are joined until size bytes or end of file, so reading 100 bytes from a 40-byte
  // file returns 40.
  while (done < size) {
    ssize_t n = ::read(file, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were read returns those bytes, so the error is seen only by the
      // next call.
      return done > 0 ? static_cast<long long>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

namespace {

std::atomic<bool> g_write_fault_set{false};  // fast path: no source
std::mutex g_write_fault_mutex;              // guards g_write_fault_source
WriteFaultSource g_write_fault_source;

// Finds the path a descriptor refers to through its /proc/self/fd link. readlink adds no
// terminator, so its returned length builds the string, and a failure gives an empty path.
std::string PathOfHandle(FileHandle file) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", file);
  ssize_t n = ::readlink(link, target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void SetWriteFaultSource(WriteFaultSource source) {
  std::lock_guard<std::mutex> lock(g_write_fault_mutex);
  // The flag is set under the same lock, from whether the function is non-empty, so FileWrite can
  // skip the lock when no source is set.
  g_write_fault_set = static_cast<bool>(source);
  g_write_fault_source = std::move(source);
}

long long FileWrite(FileHandle file, const void* buf, size_t size) {
  size_t done = 0;
  const auto* p = static_cast<const char*>(buf);
  // The source is copied under the lock and called without it, so a slow source does not hold up
  // other writers or SetWriteFaultSource.
  if (g_write_fault_set) {
    WriteFaultSource source;
    {
      std::lock_guard<std::mutex> lock(g_write_fault_mutex);
      source = g_write_fault_source;
    }
    size_t accept = 0;
    int fault = source ? source(PathOfHandle(file), size, &accept) : 0;
    if (fault != 0) {
      // A faulting write still puts up to accept bytes, never more than size, into the file with
      // one write call whose result is dropped. errno is set after that call, so the call cannot
      // change the reported error.
      if (accept > 0) {
        ssize_t n = ::write(file, p, accept < size ? accept : size);
        (void)n;
      }
      errno = fault;
      return -1;
    }
  }
  // Partial writes are continued until every byte is out, and an interrupted write is repeated.
  while (done < size) {
    ssize_t n = ::write(file, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A write that takes no bytes is reported as a full disk, so the loop cannot spin.
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

long long FileSeek(FileHandle file, long long offset, int whence) {
  // Any whence other than 0 or 1 seeks from the end.
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(file, static_cast<off_t>(offset), w);
  return r < 0 ? -1 : static_cast<long long>(r);
}

bool FileTruncateHere(FileHandle file) {
  // The cut is made at the current offset, so a caller seeks to the wanted end first.
  off_t pos = ::lseek(file, 0, SEEK_CUR);
  return pos >= 0 && ::ftruncate(file, pos) == 0;
}

// fdatasync writes the data and the metadata needed to read it back, such as the size, but may
// skip timestamps.
bool FileFlush(FileHandle file) { return ::fdatasync(file) == 0; }

long long FileSize(FileHandle file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

long long FileSizeOfPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is missing does not count here, unlike in
  // EntryExists.
  return ::stat(path.c_str(), &st) == 0;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool FileDelete(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool FileRename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // An existing entry counts as success only when it is a directory; a file with that name gives
  // false.
  return errno == EEXIST && IsDirectory(path);
}

std::vector<std::string> ListRegularFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  // stat follows links, so a link to a regular file is listed under the link's own name. The
  // entries . and .. are left out because they are directories.
  while (dirent* e = ::readdir(d)) {
    std::string full = dir + "/" + e->d_name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

namespace {

// The nearest existing ancestor of a path (the path itself if it exists).
std::string NearestExisting(const std::string& path) {
  // Example: for a/b/c where only a exists, a/b/c and a/b fail and a is returned. For /x with
  // nothing present, the climb reaches /, and a bare missing name gives ".".
  std::string p = path.empty() ? std::string(".") : path;
  while (true) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return p;
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    p.resize(slash);
  }
}

std::mutex g_free_space_mutex;  // guards g_free_space_source
FreeSpaceSource g_free_space_source;

}  // namespace

int DiskFreeBytes(const std::string& path, u64* free_bytes) {
  {
    std::lock_guard<std::mutex> lock(g_free_space_mutex);
    // A test source answers for every path and is called while the lock is held.
    if (g_free_space_source) return g_free_space_source(path, free_bytes);
  }
  struct statvfs vfs;
  if (::statvfs(NearestExisting(path).c_str(), &vfs) != 0) return errno;
  // f_bavail counts the blocks free to unprivileged callers, in units of f_frsize.
  if (free_bytes != nullptr) *free_bytes = static_cast<u64>(vfs.f_bavail) * vfs.f_frsize;
  return 0;
}

void SetFreeSpaceSource(FreeSpaceSource source) {
  std::lock_guard<std::mutex> lock(g_free_space_mutex);
  g_free_space_source = std::move(source);
}

std::string MountPointOf(const std::string& path) {
  std::string p = NearestExisting(path);
  char resolved[PATH_MAX];
  // Links are resolved first so that the climb follows the real parent directories. If resolving
  // fails, the unresolved path is used.
  if (::realpath(p.c_str(), resolved) != nullptr) p = resolved;
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return "/";
  dev_t dev = st.st_dev;
  // Climb while the parent is on the same device.
  while (p != "/") {
    size_t slash = p.find_last_of('/');
    std::string parent = slash == 0 ? "/" : p.substr(0, slash);
    struct stat pst;
    // Example: for /mnt/usb/dir, where /mnt/usb is on its own device, /mnt/usb matches and /mnt
    // differs, so /mnt/usb is returned.
    if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != dev) break;
    p = parent;
  }
  return p;
}

// ---- Threads ----

namespace {
// Carries the body and name from ThreadStart to the new thread, which takes ownership of the
// record.
struct ThreadStartRecord {
  std::function<void()> body;
  std::string name;
};

void* ThreadTrampoline(void* arg) {
  // The unique_ptr frees the record when the body returns.
  std::unique_ptr<ThreadStartRecord> rec(static_cast<ThreadStartRecord*>(arg));
  if (!rec->name.empty()) {
    // Linux limits a thread name to 15 characters plus the terminator, so longer names are cut.
    std::string n = rec->name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), n.c_str());
  }
  rec->body();
  return nullptr;
}
}  // namespace

bool ThreadStart(ThreadHandle* handle, const std::function<void()>& body, size_t stack_bytes,
                 const char* name) {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  if (stack_bytes != 0) ::pthread_attr_setstacksize(&attr, stack_bytes);
  // The body is copied into the record, so the caller's function object may go away once
  // ThreadStart returns.
  auto* rec = new ThreadStartRecord{body, name ? name : ""};
  pthread_t tid;
  int rc = ::pthread_create(&tid, &attr, ThreadTrampoline, rec);
  ::pthread_attr_destroy(&attr);
  // pthread_create returns its error instead of setting errno, so the error is copied into errno
  // for LastError. The record was never handed to a thread, so it is freed here.
  if (rc != 0) {
    delete rec;
    errno = rc;
    return false;
  }
  if (handle != nullptr) *handle = static_cast<ThreadHandle>(tid);
  return true;
}

void ThreadJoin(ThreadHandle handle) { ::pthread_join(static_cast<pthread_t>(handle), nullptr); }

void ThreadDetach(ThreadHandle handle) { ::pthread_detach(static_cast<pthread_t>(handle)); }

bool SetCurrentThreadPriority(ThreadPriority priority) {
  int nice_value = 0;
  switch (priority) {
    case ThreadPriority::kNormal: return true;
    case ThreadPriority::kAboveNormal: nice_value = -2; break;
    case ThreadPriority::kHighest: nice_value = -5; break;
    case ThreadPriority::kTimeCritical: nice_value = -10; break;
  }
  // On Linux the nice value of a thread id applies to that thread alone.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice_value) == 0;
}

bool ThreadIsSelf(ThreadHandle handle) {
  return ::pthread_equal(static_cast<pthread_t>(handle), ::pthread_self()) != 0;
}

void ThreadSetPriority(ThreadHandle handle, ThreadPriority priority) {
  // Real-time classes need privileges we should not assume; raising a normal
  // thread's nice value needs them too. Higher levels therefore stay at the
  // default scheduling class and only keep their ordering as a hint.
  (void)handle;
  (void)priority;
}

void ThreadSetAffinity(ThreadHandle handle, u64 mask) {
  // A zero mask leaves the affinity unchanged. Otherwise bit i allows CPU i, so 0x5 pins the
  // thread to CPUs 0 and 2.
  if (mask == 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64 && i < CPU_SETSIZE; ++i)
    if (mask & (1ULL << i)) CPU_SET(i, &set);
  ::pthread_setaffinity_np(static_cast<pthread_t>(handle), sizeof(set), &set);
}

u32 CurrentThreadId() { return static_cast<u32>(::syscall(SYS_gettid)); }

void SleepMs(u32 ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep stores the time left in ts, so after a signal only the rest is slept. For example,
  // 1500 ms becomes 1 s and 500000000 ns.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

u32 ProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A failed query counts as one processor.
  return n > 0 ? static_cast<u32>(n) : 1;
}

// ---- Critical section ----

static_assert(sizeof(pthread_mutex_t) <= 64, "mutex storage too small");

// The mutex is recursive, so a thread holding it may Enter again. It stays held until each Enter
// has its matching Leave.
CriticalSection::CriticalSection() {
  pthread_mutexattr_t attr;
  ::pthread_mutexattr_init(&attr);
  ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  ::pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), &attr);
  ::pthread_mutexattr_destroy(&attr);
}
CriticalSection::~CriticalSection() {
  ::pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void CriticalSection::Enter() { ::pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
// True when the lock was taken, including by a thread that already holds it.
bool CriticalSection::TryEnter() {
  return ::pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(storage_)) == 0;
}
void CriticalSection::Leave() { ::pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

// ---- Time ----

u32 TickCountMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The millisecond count is cut to 32 bits, so it wraps about every 49.7 days. Differences taken
  // in u32 stay correct across the wrap.
  return static_cast<u32>(static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u);
}

u64 MonotonicMicros() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000000u + static_cast<u64>(ts.tv_nsec) / 1000u;
}

LocalTime NowLocal() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm tmv;
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tmv);
  // struct tm counts years from 1900 and months from 0, so both are shifted to calendar values.
  // Milliseconds come from the microseconds of the same clock reading.
  return LocalTime{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
                   tmv.tm_min,         tmv.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

// ---- Dynamic loading ----

ModuleHandle DllLoad(const std::string& path, std::string* error) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here instead of at its first
  // call. RTLD_LOCAL keeps the object's symbols from resolving later loads.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr && error != nullptr) {
    const char* e = ::dlerror();
    *error = e ? e : "dlopen failed";
  }
  return h;
}

void* DllSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return ::dlsym(module, name);
}

std::string DllFileName(ModuleHandle module) {
  if (module == nullptr) return std::string();
  struct link_map* map = nullptr;
  // The link map's l_name is the file name the loader used for this handle.
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
    return std::string();
  return map->l_name;
}

std::string ModulePathOf(const void* address) {
  Dl_info info;
  if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != 0) {
    std::string p = info.dli_fname;
    // A name without a slash gives no location, so the executable's own path from /proc/self/exe
    // is used instead.
    if (p.find('/') != std::string::npos) {
      char resolved[PATH_MAX];
      if (::realpath(p.c_str(), resolved) != nullptr) return resolved;
      return p;
    }
  }
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminator.
  exe[n] = 0;
  return exe;
}

namespace {
struct FindModule {
  const char* prefix;
  std::string found;
};
int FindModuleCallback(struct dl_phdr_info* info, size_t, void* data) {
  auto* f = static_cast<FindModule*>(data);
  // The main program has an empty name here and is skipped.
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == 0) return 0;
  const char* base = strrchr(info->dlpi_name, '/');
  base = base ? base + 1 : info->dlpi_name;
  // Only the start of the file name after the last slash is compared, so the given prefix matches
  // any name that begins with it.
  if (strncmp(base, f->prefix, strlen(f->prefix)) == 0) {
    f->found = info->dlpi_name;
    // A non-zero return stops dl_iterate_phdr, so the first match in load order wins.
    return 1;
  }
  return 0;
}
}  // namespace

std::string ModulePathByName(const char* name) {
  if (name == nullptr) return std::string();
  FindModule f{name, std::string()};
  ::dl_iterate_phdr(FindModuleCallback, &f);
  return f.found;
}

// ---- Processor ----

void Cpuid(u32 leaf, u32 regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __cpuid from cpuid.h exists only on x86.
  __cpuid(leaf, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

// ---- Errors ----

int LastError() { return errno; }

std::string ErrorText(int error) {
  char buf[256];
  // GNU strerror_r returns the text pointer.
  const char* t = ::strerror_r(error, buf, sizeof(buf));
  return t ? t : "";
}

void SetUserCtypeLocale() {
  const char* loc = ::setlocale(LC_CTYPE, "");
  // When the environment names no locale, or only C or POSIX, C.UTF-8 is used so that multibyte
  // conversions handle UTF-8.
  if (loc == nullptr || strcmp(loc, "C") == 0 || strcmp(loc, "POSIX") == 0) ::setlocale(LC_CTYPE, "C.UTF-8");
}

const char* GetEnv(const char* name) { return name ? ::getenv(name) : nullptr; }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool SetEnv(const char* name, const char* value) {
  if (name == nullptr) return false;
  if (value == nullptr) return ::unsetenv(name) == 0;
  // The last argument, 1, replaces an existing value.
  return ::setenv(name, value, 1) == 0;
}

}  // namespace plat
