#include "queue/WorkerRoots.h"

#include <system_error>

namespace fs = std::filesystem;

bool WorkerRoots::Add(const std::string& dir, std::string* error) {
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(real, ec)) {
    *error = "the root " + dir + " is not a directory" + (ec ? ": " + ec.message() : "");
    return false;
  }
  m_roots.push_back(real);
  return true;
}

bool WorkerRoots::Contains(const fs::path& p) const {
  for (const fs::path& root : m_roots) {
    // Whole components: /srv/rec does not hold /srv/recordings.
    auto r = root.begin(), q = p.begin();
    for (; r != root.end() && q != p.end() && *r == *q; ++r, ++q) {
    }
    if (r == root.end()) return true;
  }
  return false;
}

WorkerRoots::Verdict WorkerRoots::Check(const std::string& path, const std::string& what, std::string* resolved,
                                        std::string* reason) const {
  const fs::path given(path);
  if (!given.is_absolute()) {
    *reason = what + " " + path + " is not an absolute path";
    return Verdict::kRefused;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(given, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    // A shared file system may be missing here for now; only a place the
    // worker could be allowed to use is worth waiting for (judged by the
    // part of the path that exists, links resolved).
    std::error_code wec;
    const fs::path partly = fs::weakly_canonical(given, wec);
    if (!wec && Contains(partly)) {
      *reason = what + " " + path + " does not exist";
      return Verdict::kMissing;
    }
    *reason = what + " " + path + " is outside the worker's allowed roots";
    return Verdict::kRefused;
  }
  if (ec) {
    *reason = what + " " + path + " cannot be resolved: " + ec.message();
    return Verdict::kRefused;
  }
  if (!Contains(real)) {
    *reason = what + " " + path + (real == given.lexically_normal() ? "" : " (really " + real.string() + ")") +
              " is outside the worker's allowed roots";
    return Verdict::kRefused;
  }
  *resolved = real.string();
  return Verdict::kAllowed;
}
