// The private directory one attempt of a job writes into, inside the
// destination directory (same file system, so moving a finished file into
// place is one atomic rename). The recording is linked into it, so the
// library's WAV copy, written beside the recording, lands there too.
// Files reach their final names only once the transfer is over: a job run
// twice never leaves two sets of files or a half file under a final name.
#ifndef RECTOOL_JOBSTAGING_H
#define RECTOOL_JOBSTAGING_H

#include <string>
#include <vector>

class JobStaging {
 public:
  JobStaging(const std::string& destDir, const std::string& jobId, const std::string& consumer);
  // Removes the directory if Promote did not.
  ~JobStaging();

  // Removes what earlier attempts of the job left (their workers died), then
  // makes the directory and links realRecording (the recording with its
  // links resolved) into it under the recording's own name, which the
  // outputs are named after.
  bool Prepare(const std::string& recording, const std::string& realRecording, std::string* error);
  // Where the transfer reads the recording from, and writes to.
  const std::string& LinkedRecording() const { return m_link; }
  const std::string& Dir() const { return m_dir; }
  // Renames every file the transfer made into the destination directory,
  // replacing files of an earlier run; *finals receives their paths.
  bool Promote(std::vector<std::string>* finals, std::string* error);
  void Remove();

 private:
  std::string m_destDir;
  std::string m_prefix;  // name shared by every attempt of the job
  std::string m_dir;
  std::string m_link;
};

#endif  // RECTOOL_JOBSTAGING_H
