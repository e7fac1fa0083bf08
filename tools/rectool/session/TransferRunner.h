// Runs one transfer through the facade and shows its progress.
#ifndef RECTOOL_TRANSFERRUNNER_H
#define RECTOOL_TRANSFERRUNNER_H

#include <string>
#include <vector>

#include "recordtransfer/recordtransfer.h"
#include "session/TransferOptions.h"

struct TransferResult {
  u16 setupCode = 0;                // nonzero: the transfer never started
  u32 errorId = 0;                  // the transfer-over callback's error id
  std::vector<std::string> files;   // MP4 and WAV files announced, in order
  std::string dstFile;              // MP4 path from the callback
  double seconds = 0;               // wall time of the transfer
  // Error id 401 of a recording cut short (it ends inside a frame, as a
  // recorder that crashed leaves it), not stopped: everything before the cut
  // is in the MP4 files kept, which play. Done, with a warning.
  bool cutShort = false;
  // The recording's pieces: the last one read (0: the first file) and a
  // bit k for each piece k that was missing and passed over.
  u32 lastPiece = 0;
  u32 missingPieces = 0;
  u32 worstBehindMs = 0;  // following: the most the transfer was behind
};

// True when the record file's frames, followed from its header by their
// length words, do not end exactly at the end of the file.
bool RecordEndsInsideFrame(const std::string& tmpPath);

// What a recording cut short means (TransferResult::cutShort).
const char* CutShortText();

// Whether s ends in tail (a record file's name in ".tmp").
bool EndsWith(const std::string& s, const char* tail);
// What keeps dir from taking a transfer's files, in words; empty when
// nothing does (it is a writable directory).
std::string DestDirProblem(const std::string& dir);
// What a transfer error id means.
const char* TransferErrorText(u32 errorId);
// What keeps a path from being read as a record file, in words; empty when
// nothing does that can be seen from outside (it exists, is a readable
// regular file large enough for a header and a frame).
std::string RecordFileProblem(const std::string& path);
// Why the WAV copy beside the record file cannot be made, in words.
std::string WavFailureText(const std::string& tmpPath);
// Why a transfer could not start (SetDstFilePath's code), in words.
std::string SetupFailureText(const std::string& tmpPath, u16 code);
// Why a transfer failed, with what the record file and the disk tell.
std::string TransferFailureText(const std::string& tmpPath, const std::string& destDir, u32 errorId);

// Set by the SIGINT handler; a running transfer is then stopped.
extern volatile int g_rectoolInterrupted;
void InstallInterruptHandler();

// Told what a running transfer does, on the thread that runs
// TransferRunner::Run, while it runs.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // Bytes of the record file consumed so far, polled every 50 ms.
  virtual void OnProgress(u32 readBytes, u32 totalBytes) = 0;
  // An MP4 or WAV file was made (each file once, in order).
  virtual void OnFile(const std::string& path) = 0;
  // Following a recording: how far behind it the transfer is, polled
  // with the progress.
  virtual void OnBehind(u32 behindMs, u32 piece) {}
};

class TransferRunner {
 public:
  explicit TransferRunner(CZovRecordTransfer& facade) : m_facade(facade) {}
  // Progress and files go to observer (borrowed; null: none) instead of the
  // progress bar that Run's showProgress draws.
  void SetObserver(TransferObserver* observer) { m_observer = observer; }
  // Every transfer goes on into the recording's numbered pieces.
  void SetJoinPieces(bool join) { m_joinPieces = join; }
  // Every transfer follows a recording still being written, until the
  // recorder closes it, EndFollow is called, or nothing is written for
  // quietLimitMs (0: the library's default).
  void SetFollow(bool follow, u32 quietLimitMs) {
    m_follow = follow;
    m_quietLimitMs = quietLimitMs;
  }
  // Whether an interrupt (SIGINT/SIGTERM) stops a running transfer
  // (default) or leaves it to end with its recording.
  void SetStopOnInterrupt(bool stop) { m_stopOnInterrupt = stop; }
  // Another thread: the recording being followed is over.
  void EndFollow() { m_facade.EndTransFollow(); }
  // Every transfer writes the picture and mix these options ask for.
  void SetOptions(const TransferOptions& options) { m_options = options; }
  // destDir: a directory; wav: also write the WAV copy; staticBmp: picture
  // for windows without a stream (empty for black). Picture settings the
  // library refuses keep the transfer from starting (setupCode).
  TransferResult Run(const std::string& tmpPath, const std::string& destDir, bool wav,
                     const std::string& staticBmp, bool showProgress);

 private:
  // Hands the files announced after the first alreadyReported to the
  // observer; returns how many are reported now.
  size_t ReportNewFiles(size_t alreadyReported);

  CZovRecordTransfer& m_facade;
  TransferObserver* m_observer = nullptr;
  bool m_joinPieces = false;
  bool m_stopOnInterrupt = true;
  bool m_follow = false;
  u32 m_quietLimitMs = 0;
  TransferOptions m_options;
};

std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const wchar_t* wide);

#endif  // RECTOOL_TRANSFERRUNNER_H
