// The MP4 of a meeting made while it is recorded: a transfer that follows
// the recording on a thread of its own, in the process that records
// (record --mp4, listen --mp4). Finish, once the recording is closed,
// waits for the MP4 to be complete.
#ifndef RECTOOL_LIVETRANSFER_H
#define RECTOOL_LIVETRANSFER_H

#include <chrono>
#include <string>
#include <thread>

#include "session/TransferRunner.h"

class LiveTransfer {
 public:
  // facade: borrowed, Init-ed, its recording into base + ".tmp" started.
  explicit LiveTransfer(CZovRecordTransfer& facade) : m_runner(facade) {}
  // Joins a follower still running (after ending the follow).
  ~LiveTransfer();
  LiveTransfer(const LiveTransfer&) = delete;
  LiveTransfer& operator=(const LiveTransfer&) = delete;

  // Starts following base + ".tmp" into destDir.
  void Start(const std::string& base, const std::string& destDir);
  // The recording is closed: ends the follow, waits for the MP4 and tells
  // what was made on standard output (errors on standard error), prefixed
  // with who. True when the MP4 is complete.
  bool Finish(const char* who);

 private:
  TransferRunner m_runner;
  std::thread m_thread;
  TransferResult m_result;  // written by m_thread, read after it is joined
  std::string m_tmp;
};

#endif  // RECTOOL_LIVETRANSFER_H
