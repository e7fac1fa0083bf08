// Runs one transfer through the facade and shows its progress.
#ifndef RECTOOL_TRANSFERRUNNER_H
#define RECTOOL_TRANSFERRUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "recordtransfer/recordtransfer.h"

struct TransferResult {
  u16 setupCode = 0;                // nonzero: the transfer never started
  u32 errorId = 0;                  // the transfer-over callback's error id
  std::vector<std::string> files;   // MP4 and WAV files announced, in order
  std::string dstFile;              // MP4 path from the callback
  double seconds = 0;               // wall time of the transfer
};

// What a transfer error id means.
const char* TransferErrorText(u32 errorId);

// Set by the SIGINT handler; a running transfer is then stopped.
extern volatile int g_rectoolInterrupted;
void InstallInterruptHandler();

class TransferRunner {
 public:
  explicit TransferRunner(CZovRecordTransfer& facade) : m_facade(facade) {}
  // destDir: a directory; wav: also write the WAV copy; staticBmp: picture
  // for windows without a stream (empty for black).
  TransferResult Run(const std::string& tmpPath, const std::string& destDir, bool wav,
                     const std::string& staticBmp, bool showProgress);
  // Called on the waiting thread each time reading passes a further tenth
  // of the record file (10, 20, ... 100).
  void SetProgressSink(std::function<void(int percent)> sink) { m_progressSink = std::move(sink); }

 private:
  CZovRecordTransfer& m_facade;
  std::function<void(int percent)> m_progressSink;
};

std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const wchar_t* wide);

#endif  // RECTOOL_TRANSFERRUNNER_H
