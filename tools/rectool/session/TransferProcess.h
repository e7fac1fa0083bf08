// One transfer in a child process of the worker. The library keeps
// process-wide transfer state, so transfers that run side by side get a
// process each; a crash in one then costs one job, not the worker.
//
// The child reports on descriptor 3, one line each:
//   progress PERCENT          at every further tenth of the record file
//   setup CODE                the transfer could not start (facade code)
//   result ERROR_ID SECONDS CUT_SHORT   the transfer-over callback's error
//                             id; CUT_SHORT 1: a recording cut short, done
// The files made are whatever the destination directory holds afterwards.
#ifndef RECTOOL_TRANSFERPROCESS_H
#define RECTOOL_TRANSFERPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "commands/Commands.h"

class TransferProcess {
 public:
  TransferProcess() = default;
  TransferProcess(const TransferProcess&) = delete;
  TransferProcess& operator=(const TransferProcess&) = delete;
  // Kills and reaps a child still running.
  ~TransferProcess();

  // Starts `rectool worker --child ...` for one transfer of tmpPath into
  // destDir, in a process group of its own (signals to the worker's group
  // do not reach it). Call from the thread that waits for it: the child
  // dies with that thread.
  // options: the job's transfer options (TransferOptions::ToArgs).
  bool Start(const std::string& tmpPath, const std::string& destDir, bool wav, const std::string& staticPicture,
             const std::vector<std::string>& options, std::string* error);
  // Waits up to timeoutMs for output and appends the complete lines. False
  // once the child closed its end (it has ended).
  bool ReadLines(int timeoutMs, std::vector<std::string>* lines);
  void Signal(int sig);
  // Reaps the child; its wait status.
  int Wait();

 private:
  pid_t m_pid = -1;
  int m_fd = -1;        // read end of the report pipe, owned
  std::string m_partial;
};

// The child side: `rectool worker --child TMP DIR --parent PID [--wav]
// [--static-picture BMP] [transfer options]`.
int RunTransferChild(const Args& args);

#endif  // RECTOOL_TRANSFERPROCESS_H
