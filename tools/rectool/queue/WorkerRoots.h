// The directories a worker's jobs may read recordings from and write MP4
// files into. Anyone who can add to the jobs stream names the paths, so a
// path counts only once every symbolic link in it is resolved.
#ifndef RECTOOL_WORKERROOTS_H
#define RECTOOL_WORKERROOTS_H

#include <filesystem>
#include <string>
#include <vector>

class WorkerRoots {
 public:
  enum class Verdict {
    kAllowed,  // inside a root; *resolved holds the real path
    kMissing,  // names a place inside a root where nothing is (yet)
    kRefused,  // relative, outside every root, or not resolvable; *reason says which
  };

  // Adds an existing directory (kept as its real path). False with *error.
  bool Add(const std::string& dir, std::string* error);
  bool Empty() const { return m_roots.empty(); }

  // Checks path, which `what` names in the reason ("the recording").
  Verdict Check(const std::string& path, const std::string& what, std::string* resolved, std::string* reason) const;

 private:
  bool Contains(const std::filesystem::path& p) const;

  std::vector<std::filesystem::path> m_roots;  // real paths
};

#endif  // RECTOOL_WORKERROOTS_H
