/*
 * Runs one record-file transfer through the library facade and turns its codes into words. The
 * library's callbacks reach file-scope state (g_files, g_over, g_errorId, g_dstFile), which Run
 * resets before each transfer, so only one transfer per process can run at a time. Run configures
 * the facade in a fixed order, starts the transfer, then polls every 50 ms until the transfer-over
 * callback sets g_over, feeding an observer, a follow line or a progress bar. Afterwards it builds
 * a TransferResult from the callback state, the files still on disk and the follow status, using
 * RecordEndsInsideFrame to tell a cut-short recording from a stopped one.
 */
#include "session/TransferRunner.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cwchar>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "session/SessionRecorder.h"

// Only ever set to 1, and only by OnInterrupt; Run's loop polls it and nothing here clears it, so
// after one interrupt every later Run in the process also stops its transfer.
volatile int g_rectoolInterrupted = 0;

namespace {

// Only sets the flag, so the signal handler calls nothing that is unsafe in a handler; the stop
// itself happens on Run's polling thread.
void OnInterrupt(int) { g_rectoolInterrupted = 1; }

// The callbacks carry no pointer of ours, so one transfer at a time keeps
// its state here.
std::mutex g_stateLock;  // guards g_files
// Files in the order they were first announced, each path at most once; ReportNewFiles indexes
// into it, so entries are only appended between resets.
std::vector<std::string> g_files;
std::atomic<bool> g_over{false};
std::atomic<u32> g_errorId{0};
// Plain string, read by Run only after it sees g_over true; g_over is stored last in
// OnTransferOver so the path and error id are in place by then.
std::string g_dstFile;  // written by the callback before g_over is set

void OnNewFile(wchar_t* name, u32, emFileType, u32) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  std::string file = ToUtf8(name);
  // A repeated announcement of the same path is dropped, so observers get each file once.
  if (std::find(g_files.begin(), g_files.end(), file) == g_files.end()) g_files.push_back(file);
}

void OnTransferOver(wchar_t*, wchar_t* dst, u32, u32 errorId) {
  g_dstFile = ToUtf8(dst);
  g_errorId = errorId;
  g_over = true;
}

// Example: 5 MiB of 10 MiB gives frac 0.5 and 20 of 40 cells filled, followed by 20 spaces.
// Without a terminal, a line is printed only when the tenth rises. With lastTenth starting at -1,
// the first call prints 0%.
void DrawProgress(bool tty, u32 done, u32 total, double seconds, int* lastTenth) {
  double frac = total == 0 ? 0.0 : static_cast<double>(done) / total;
  if (frac > 1.0) frac = 1.0;
  if (tty) {
    const int width = 40;
    // frac is clamped to 1.0 above, so filled never exceeds the 40 characters of the literal
    // passed as the %.*s argument.
    int filled = static_cast<int>(frac * width);
    std::fprintf(stderr, "\r  [%.*s%*s] %5.1f%%  %.1f/%.1f MB  %.1fs", filled,
                 "########################################", width - filled, "", frac * 100.0,
                 done / 1048576.0, total / 1048576.0, seconds);
    std::fflush(stderr);
  } else {
    int tenth = static_cast<int>(frac * 10);
    if (tenth > *lastTenth) {
      *lastTenth = tenth;
      std::fprintf(stderr, "  progress %3d%%\n", tenth * 10);
    }
  }
}

}  // namespace

// Decodes with the current C locale. A byte that does not start a valid sequence becomes the wide
// character of its own value, and the shift state is reset. A complete decoding of a null byte
// ends the conversion there.
std::wstring ToWide(const std::string& s) {
  std::wstring out;
  std::mbstate_t st{};
  const char* p = s.c_str();
  size_t left = s.size();
  while (left > 0) {
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, p, left, &st);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      // The cast through unsigned char keeps bytes above 127 from becoming negative wide
      // characters.
      out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
      ++p;
      --left;
      st = std::mbstate_t{};
      continue;
    }
    if (n == 0) break;
    out += wc;
    p += n;
    left -= n;
  }
  return out;
}

// A null pointer gives an empty string. A wide character the locale cannot encode becomes '?',
// with the shift state reset.
std::string ToUtf8(const wchar_t* w) {
  std::string out;
  if (w == nullptr) return out;
  std::mbstate_t st{};
  char buf[MB_LEN_MAX];
  for (; *w; ++w) {
    size_t n = std::wcrtomb(buf, *w, &st);
    if (n == static_cast<size_t>(-1)) {
      out += '?';
      st = std::mbstate_t{};
      continue;
    }
    out.append(buf, n);
  }
  return out;
}

const char* TransferErrorText(u32 errorId) {
  switch (errorId) {
    case 0: return "success";
    case 400: return "the record file header cannot be read or names a recording mode that is not supported";
    case 401: return "reading stopped before the end of the record file (stopped, or the file is cut short)";
    case 402: return "a layout or mixing change, or the final flush, was refused";
    case 403:
      return "a frame was refused by the pipeline, the MP4 file could not be written or lacks a track the "
             "recording needs (a codec plug-in missing: see the log), or the time stamps do not advance";
    case 404: return "the record file holds no frame";
    default: return "unknown error";
  }
}

const char* CutShortText() {
  return "the recording is cut short (it ends inside a frame, as a recorder that stopped abruptly leaves it); "
         "everything before the cut was transferred";
}

namespace {

long long SizeOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

}  // namespace

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Code 200 is examined for length first (counted in wide characters, as the library receives the
// path) and then for the .tmp name. Any other code is checked against the record file before the
// MP4 side is blamed.
std::string SetupFailureText(const std::string& tmpPath, u16 code) {
  constexpr size_t kMaxPathChars = 259;
  if (code == 200) {
    if (ToWide(tmpPath).size() > kMaxPathChars) {
      return "the path is too long (" + std::to_string(ToWide(tmpPath).size()) + " characters, at most " +
             std::to_string(kMaxPathChars) + ")";
    }
    if (!EndsWith(tmpPath, ".tmp")) return "the name must end in .tmp";
    return "the MP4 file's path would be too long";
  }
  const std::string problem = RecordFileProblem(tmpPath);
  if (!problem.empty()) return problem;
  if (code == 65535 || code == 201) {
    // The record file opened: the MP4 file is what could not be made.
    return "the MP4 file cannot be created in the destination directory (no permission, or the disk is full)";
  }
  return "the library could not prepare the transfer (its code " + std::to_string(code) + ")";
}

std::string DestDirProblem(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "destination " + dir + " is not a directory";
  if (access(dir.c_str(), W_OK) != 0) return "destination " + dir + " is not writable";
  return "";
}

std::string RecordFileProblem(const std::string& path) {
  // Smallest size that can hold the file header, one frame header and one byte of payload.
  constexpr long long kOneFrameBytes = MC_FILE_HDR_DISK_SIZE + MC_FRAME_HDR_DISK_SIZE + 1;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such record file" : std::string("it cannot be looked at: ") + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "it is a directory, not a record file";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (access(path.c_str(), R_OK) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
  if (st.st_size < kOneFrameBytes) {
    return "the file is too small to hold one frame (" + std::to_string(st.st_size) + " bytes)";
  }
  return "";
}

std::string WavFailureText(const std::string& tmpPath) {
  const size_t slash = tmpPath.rfind('/');
  // The directory keeps its trailing slash: "rec/a.tmp" gives "rec/", and a bare name gives ".".
  const std::string dir = slash == std::string::npos ? "." : tmpPath.substr(0, slash + 1);
  if (access(dir.c_str(), W_OK) != 0) return "the directory " + dir + " is not writable";
  struct statvfs vfs;
  constexpr unsigned long long kMinFreeBytes = 10ull * 1024 * 1024;
  // Free space counts only blocks available to unprivileged users (f_bavail) times the fragment
  // size. A failing statvfs skips the check.
  if (statvfs(dir.c_str(), &vfs) == 0 && static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < kMinFreeBytes)
    return "less than 10 MiB are free on the disk holding " + dir;
  return "the WAV file cannot be created beside the record file";
}

std::string TransferFailureText(const std::string& tmpPath, const std::string& destDir, u32 errorId) {
  std::string text = TransferErrorText(errorId);
  if (errorId == 400) {
    // The header may have been read well and name a mode no path knows.
    std::ifstream in(tmpPath, std::ios::binary);
    unsigned char hdr[28] = {0};
    if (in.read(reinterpret_cast<char*>(hdr), sizeof(hdr))) {
      // The mode is the little-endian 32-bit word at bytes 24 to 27. Bytes 03 00 00 00 give mode
      // 3, so the text names mode 3 as unsupported. A file shorter than 28 bytes keeps the generic
      // text.
      const u32 mode = hdr[24] | hdr[25] << 8 | hdr[26] << 16 | static_cast<u32>(hdr[27]) << 24;
      if (mode != 1 && mode != 2) {
        text = "the recording mode " + std::to_string(mode) + " is not supported (1 video and audio, 2 audio only)";
      }
    }
  }
  struct statvfs vfs;
  // Under 1 MiB available on the destination's disk adds a note on space to whatever the error
  // was.
  if (statvfs(destDir.c_str(), &vfs) == 0 &&
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < 1024ull * 1024) {
    text += "; no space left on the disk holding " + destDir;
  }
  return text;
}

// Walks the frames from the end of the file header by each frame's little-endian length at bytes
// 44 to 47 of its header. Only a chain that lands exactly on the file size counts as whole. A
// header that does not fit, or a file shorter than the file header, counts as ending inside a
// frame; an unopenable file does not.
bool RecordEndsInsideFrame(const std::string& tmpPath) {
  std::ifstream in(tmpPath, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const unsigned long long size = static_cast<unsigned long long>(in.tellg());
  unsigned long long pos = MC_FILE_HDR_DISK_SIZE;
  unsigned char hdr[MC_FRAME_HDR_DISK_SIZE];
  while (pos < size) {
    if (pos + sizeof(hdr) > size) return true;
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(hdr), sizeof(hdr))) return true;
    const unsigned long long len = hdr[44] | hdr[45] << 8 | hdr[46] << 16 | static_cast<unsigned long long>(hdr[47]) << 24;
    // A length running past the end leaves pos beyond size, and the loop ends with the mismatch
    // that the return then reports.
    pos += sizeof(hdr) + len;
  }
  return pos != size;
}

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

// Failures of the destination, picture settings, read parameters or start return a setupCode and
// produce no files. WAV, static picture, loudness and caption failures are only warned about on
// stderr and the transfer goes on.
TransferResult TransferRunner::Run(const std::string& tmpPath, const std::string& destDir, bool wav,
                                   const std::string& staticBmp, bool showProgress) {
  TransferResult r;
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    // Cleared before the callbacks are registered, so state from the previous transfer never leaks
    // into this result.
    g_files.clear();
  }
  g_over = false;
  g_errorId = 0;
  g_dstFile.clear();

  // A bare file name gets "./" so the library sees a path with a directory part.
  std::wstring tmpW = ToWide(tmpPath.find('/') == std::string::npos ? "./" + tmpPath : tmpPath);
  std::string dir = destDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::wstring dirW = ToWide(dir);
  u16 rc = m_facade.SetDstFilePath(tmpW.c_str(), &dirW[0]);
  if (rc != 0) {
    r.setupCode = rc;
    return r;
  }
  m_facade.SetNewMp4CB(OnNewFile, 0);
  m_facade.SetRecTransOverCB(OnTransferOver);
  if (wav && (rc = m_facade.SaveOneAudToWav(TRUE)) != 0) {
    std::fprintf(stderr, "rectool: the WAV copy cannot be made: %s; going on without it\n",
                 WavFailureText(tmpPath).c_str());
  }
  if (!staticBmp.empty()) {
    std::wstring bmpW = ToWide(staticBmp);
    if ((rc = m_facade.SetCompStaticPicture(bmpW.c_str(), TRUE)) != 0)
      std::fprintf(stderr, "rectool: static picture %s not used: it cannot be read as a BMP picture\n",
                   staticBmp.c_str());
  }
  if (m_options.loudness) {
    TRtTransAudioParam audio{};
    audio.dwVer = 1;
    audio.dwSize = sizeof(audio);
    audio.bLoudness = TRUE;
    // The library takes tenths of a LUFS, rounded half away from zero: -23 gives -230, and -23.45
    // gives -235.
    audio.nTargetLufsTenths = static_cast<s32>(std::lround(m_options.loudnessLufs * 10));
    if ((rc = m_facade.SetTransAudioParam(&audio)) != 0)
      std::fprintf(stderr, "rectool: loudness %.1f LUFS not used (code %u)\n", m_options.loudnessLufs, rc);
  }
  if (m_options.VideoGiven()) {
    const TRtTransVideoParam video = m_options.VideoParam();
    if ((rc = m_facade.SetTransVideoParam(&video)) != 0) {
      // A picture other than the one asked for is no result.
      std::fprintf(stderr, "rectool: the library refused the picture settings %ux%u, %u fps, %u kbit/s, layout "
                   "type %u (code %u)\n", video.dwWidth, video.dwHeight, video.dwFrameRate, video.dwBitrateKbps,
                   video.dwLayoutType, rc);
      r.setupCode = rc;
      return r;
    }
  }
  // Either flag needs the read record, and joining pieces is then always on. Following without
  // joining cannot be asked for here.
  if (m_joinPieces || m_follow) {
    TRtTransReadParam read{};
    read.dwVer = 1;
    read.dwSize = sizeof(read);
    read.bJoinPieces = TRUE;
    read.bFollow = m_follow ? TRUE : FALSE;
    read.dwQuietLimitMs = m_quietLimitMs;
    if ((rc = m_facade.SetTransReadParam(&read)) != 0) {
      r.setupCode = rc;
      return r;
    }
  }
  if (m_options.names && (rc = m_facade.SetTransCaptions(TRUE)) != 0)
    std::fprintf(stderr, "rectool: names not drawn (code %u)\n", rc);
  auto t0 = std::chrono::steady_clock::now();
  auto lastBehindLine = t0;
  rc = m_facade.StartRecTrans(TRUE, TRUE);
  if (rc != 0) {
    r.setupCode = rc;
    return r;
  }
  bool tty = showProgress && m_observer == nullptr && isatty(2);
  int lastTenth = -1;
  u32 lastTotal = 0;
  bool stopRequested = false;
  size_t filesReported = 0;
  // Ends only through the transfer-over callback. An interrupt asks the library to stop once, and
  // the loop keeps polling until the callback arrives.
  while (!g_over.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (g_rectoolInterrupted && m_stopOnInterrupt && !stopRequested) {
      stopRequested = true;
      m_facade.StartRecTrans(FALSE, TRUE);
    }
    TRtTransFollowStatus follow{};
    follow.dwVer = 1;
    follow.dwSize = sizeof(follow);
    const bool following = m_follow && m_facade.GetTransFollowStatus(follow) == 0;
    if (m_observer != nullptr) {
      tagTransStatus st;
      if (m_facade.GetTransStatus(st) == 0 && st.dwTotalSize != 0) m_observer->OnProgress(st.dwReadSize, st.dwTotalSize);
      if (following) m_observer->OnBehind(follow.dwBehindMs, follow.dwPiece);
      // Files are passed on while the transfer runs, not just at the end, so the observer sees
      // each one soon after it is announced.
      filesReported = ReportNewFiles(filesReported);
    } else if (following) {
      // The recording grows as it is read: a line on how far behind it the
      // transfer is, instead of a share of a total.
      const auto now = std::chrono::steady_clock::now();
      // Follow lines are rate-limited to one every 5 seconds, while the loop itself ticks every 50
      // ms.
      if (showProgress && now - lastBehindLine >= std::chrono::seconds(5)) {
        lastBehindLine = now;
        std::fprintf(stderr, "  following piece %u: %s, %.1f s behind the recording\n", follow.dwPiece,
                     follow.bCaughtUp ? "caught up" : "reading", follow.dwBehindMs / 1000.0);
      }
    } else if (showProgress) {
      // A status of a transfer that has ended is zeroed: nothing to draw.
      tagTransStatus st;
      if (m_facade.GetTransStatus(st) == 0 && st.dwTotalSize != 0) {
        lastTotal = st.dwTotalSize;
        DrawProgress(tty, st.dwReadSize, st.dwTotalSize,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), &lastTenth);
      }
    }
  }
  // Picks up files announced between the last poll and the transfer-over callback.
  if (m_observer != nullptr) ReportNewFiles(filesReported);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.errorId = g_errorId.load();
  r.dstFile = g_dstFile;
  // The lock is held to the end of Run, covering the copy of g_files and the work after it.
  std::lock_guard<std::mutex> lock(g_stateLock);
  r.files = g_files;
  // The first MP4 is created before its callback can be registered.
  if (!r.dstFile.empty() && std::find(r.files.begin(), r.files.end(), r.dstFile) == r.files.end())
    r.files.insert(r.files.begin(), r.dstFile);
  // A failed transfer's files that did not play are gone: only what is left counts.
  r.files.erase(std::remove_if(r.files.begin(), r.files.end(), [](const std::string& f) { return SizeOf(f) < 0; }),
                r.files.end());
  const bool mp4Kept = std::any_of(r.files.begin(), r.files.end(), [](const std::string& f) { return EndsWith(f, ".mp4"); });
  TRtTransFollowStatus pieces{};
  pieces.dwVer = 1;
  pieces.dwSize = sizeof(pieces);
  if (m_facade.GetTransFollowStatus(pieces) == 0) {
    r.lastPiece = pieces.dwPiece;
    r.missingPieces = pieces.dwMissingPieces;
    r.worstBehindMs = pieces.dwWorstBehindMs;
  }
  // With joined pieces, cutShort is judged on the last piece read: the stem without ".tmp" goes to
  // RecordPieceName with that piece number. Otherwise, or with no piece beyond the first, it is
  // judged on tmpPath itself.
  const std::string lastFile = EndsWith(tmpPath, ".tmp") && r.lastPiece != 0
                                   ? RecordPieceName(tmpPath.substr(0, tmpPath.size() - 4), r.lastPiece)
                                   : tmpPath;
  // A cut short needs error 401 without a stop from us, at least one MP4 kept, and a last file
  // that ends mid-frame. A stopped transfer stays a plain 401.
  r.cutShort = r.errorId == 401 && !stopRequested && mp4Kept && RecordEndsInsideFrame(lastFile);
  if (showProgress && m_observer == nullptr && !m_follow && (r.errorId == 0 || r.cutShort)) {
    // The whole recording was taken: the bar ends full.
    if (lastTotal == 0) lastTotal = static_cast<u32>(std::max(0LL, SizeOf(tmpPath)));
    DrawProgress(tty, lastTotal, lastTotal, r.seconds, &lastTenth);
  }
  if (tty) std::fprintf(stderr, "\n");
  return r;
}

// New entries are copied under the lock and handed over after it is released, so OnFile runs
// without holding g_stateLock while OnNewFile may be adding files.
size_t TransferRunner::ReportNewFiles(size_t alreadyReported) {
  std::vector<std::string> fresh;
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    for (size_t i = alreadyReported; i < g_files.size(); ++i) fresh.push_back(g_files[i]);
    alreadyReported = g_files.size();
  }
  for (const std::string& f : fresh) m_observer->OnFile(f);
  return alreadyReported;
}
