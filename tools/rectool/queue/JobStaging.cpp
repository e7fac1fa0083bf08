/*
 * Stages one queued transfer in a private directory inside the destination. Prepare clears the
 * job's leftovers and links the recording and its side files in. The transfer writes there, and
 * Promote moves what it made into the destination. The staging directory is then removed, and the
 * destructor removes it too.
 */
#include "queue/JobStaging.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Consumer names come from the command line; keep them to safe characters.
std::string SafeName(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) c = '_';
  }
  return out;
}

}  // namespace

JobStaging::JobStaging(const std::string& destDir, const std::string& jobId, const std::string& consumer)
    : m_destDir(destDir), m_prefix(".rectool-" + SafeName(jobId) + ".") {
  // The staging directory is .rectool-<job>.<consumer>.part; every consumer's directory for this
  // job shares m_prefix.
  m_dir = (fs::path(destDir) / (m_prefix + SafeName(consumer) + ".part")).string();
}

JobStaging::~JobStaging() { Remove(); }

bool JobStaging::Prepare(const std::string& recording, const std::string& realRecording, std::string* error) {
  std::error_code ec;
  for (fs::directory_iterator it(m_destDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Removes every entry with this job's prefix, from any consumer's earlier attempt and
    // including this one's own directory; a listing error ends the sweep quietly.
    if (name.compare(0, m_prefix.size(), m_prefix) == 0) fs::remove_all(it->path(), ec);
  }
  ec.clear();
  fs::create_directory(m_dir, ec);
  if (ec) {
    *error = "cannot make " + m_dir + ": " + ec.message();
    return false;
  }
  m_link = (fs::path(m_dir) / fs::path(recording).filename()).string();
  // The link has the name the job gives the recording but points at the real file, so the transfer
  // sees the requested name.
  fs::create_symlink(fs::absolute(realRecording), m_link, ec);
  if (ec) {
    *error = "cannot link the recording into " + m_dir + ": " + ec.message();
    return false;
  }
  // Its later pieces and its participants' names go along under the
  // recording's name: the transfer takes the meeting whole.
  const fs::path real = fs::absolute(realRecording);
  const std::string realStem = real.stem().string();
  const std::string stem = fs::path(recording).stem().string();
  // The names file and pieces -1 to -9 are linked when they exist beside the real recording,
  // renamed to the job's stem.
  std::vector<std::pair<std::string, std::string>> sides = {{realStem + ".names", stem + ".names"}};
  for (int k = 1; k <= 9; ++k) {
    const std::string piece = "-" + std::to_string(k) + ".tmp";
    sides.emplace_back(realStem + piece, stem + piece);
  }
  for (const auto& side : sides) {
    const fs::path from = real.parent_path() / side.first;
    if (!fs::exists(from, ec)) continue;
    fs::create_symlink(from, fs::path(m_dir) / side.second, ec);
    if (ec) {
      *error = "cannot link " + from.string() + " into " + m_dir + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool JobStaging::Promote(std::vector<std::string>* finals, std::string* error) {
  finals->clear();
  std::vector<fs::path> made;
  std::error_code ec;
  for (fs::directory_iterator it(m_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so the is_symlink test keeps Prepare's inputs out; sorting
    // fixes the order of finals.
    if (it->is_regular_file() && !it->is_symlink()) made.push_back(it->path());
  }
  if (ec) {
    *error = "cannot list " + m_dir + ": " + ec.message();
    return false;
  }
  std::sort(made.begin(), made.end());
  for (const fs::path& p : made) {
    const fs::path target = fs::path(m_destDir) / p.filename();
    // A failing rename stops here, leaving files already moved in the destination and the rest in
    // staging.
    fs::rename(p, target, ec);
    if (ec) {
      *error = "cannot move " + p.string() + " to " + target.string() + ": " + ec.message();
      return false;
    }
    finals->push_back(target.string());
  }
  Remove();
  return true;
}

void JobStaging::Remove() {
  if (m_dir.empty()) return;
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}
