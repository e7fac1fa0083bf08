/*
 * Builds output file names from strings alone: a free name found by numbering in brackets, piece
 * names by repeated numbered steps, the end marker by swapping the last three characters, and
 * directory and name parts split at the last '/'.
 */
#include "record/OutputFileName.h"

#include <algorithm>
#include <vector>

#include "base/Platform.h"

namespace outname {

std::string NextFreeName(const std::string& dir, const std::string& name) {
  // A candidate counts as taken when the directory listing holds it or when an entry exists at
  // prefix + candidate. For "clip.mp4" with clip.mp4 and clip(1).mp4 present, the loop returns
  // "clip(2).mp4"; "log", which has no dot, becomes "log(1)".
  const std::vector<std::string> files = plat::ListRegularFiles(dir.empty() ? "." : dir);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  const std::string prefix = dir.empty() ? std::string("./") : dir.back() == '/' ? dir : dir + "/";
  auto taken = [&](const std::string& candidate) {
    return std::find(files.begin(), files.end(), candidate) != files.end() || plat::EntryExists(prefix + candidate);
  };
  std::string candidate = name;
  for (unsigned k = 1; taken(candidate); ++k) candidate = stem + "(" + std::to_string(k) + ")" + ext;
  return candidate;
}

std::string RecordPieceName(const std::string& firstTmp, u32 dwPiece) {
  static const std::string kExt = ".tmp";
  if (dwPiece > 9 || firstTmp.size() <= kExt.size() || firstTmp.compare(firstTmp.size() - kExt.size(), kExt.size(), kExt) != 0)
    return std::string();
  // dwPiece 0 skips the loop and returns firstTmp. For 2 the steps give "rec-1.tmp", then
  // "rec-2.tmp", the second step dropping the two characters "-1". The limit of 9 keeps each
  // earlier suffix two characters long.
  std::string name = firstTmp;
  // The recorder's own steps: "-1" first, then each number over the last.
  for (u32 k = 1; k <= dwPiece; ++k) {
    if (NextNumberedName(&name, kExt, k) != NumberedName::kOk) return std::string();
  }
  return name;
}

std::string RecordOverMarkerName(const std::string& firstTmp) { return SwapExtension(firstTmp, "end"); }

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SwapExtension(const std::string& name, const char* pchExt) {
  return name.substr(0, name.size() >= 3 ? name.size() - 3 : 0) + pchExt;
}

}  // namespace outname
