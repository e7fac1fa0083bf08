// Names of the files the library writes (record, MP4 and WAV files): the
// one place for the next-free-name rule and the numbered-split rule, so
// every writer picks names alike.
#ifndef RT_RECORD_OUTPUTFILENAME_H
#define RT_RECORD_OUTPUTFILENAME_H

#include <string>

#include "recordtransfer/rt_types.h"

namespace outname {

enum class NumberedName { kOk, kNoExtension, kNothingBefore };

// The name of the dwNum-th (1..9) file a size limit splits off: "<base><ext>"
// (dwNum 1) or "<base>-k<ext>" (k = dwNum - 1) becomes "<base>-dwNum<ext>".
// The last ext counts, so the text inside a directory name is never
// touched; anything after it goes. *pName is unchanged unless kOk.
template <class Ch>
NumberedName NextNumberedName(std::basic_string<Ch>* pName, const std::basic_string<Ch>& ext, u32 dwNum) {
  const size_t pos = pName->rfind(ext);
  if (pos == std::basic_string<Ch>::npos) return NumberedName::kNoExtension;
  if (pos == 0) return NumberedName::kNothingBefore;
  const size_t baseEnd = (dwNum > 1 && pos >= 2) ? pos - 2 : pos;  // drop the previous "-k"
  std::basic_string<Ch> suffix(1, static_cast<Ch>('-'));
  for (char c : std::to_string(dwNum)) suffix.push_back(static_cast<Ch>(c));
  suffix += ext;
  pName->replace(baseEnd, std::basic_string<Ch>::npos, suffix);
  return NumberedName::kOk;
}

// The path of piece dwPiece (0..9) of the recording whose first file is
// firstTmp ("rec.tmp"): firstTmp itself, then "rec-1.tmp" ... "rec-9.tmp".
// Empty when firstTmp does not end in ".tmp" or dwPiece is above 9.
std::string RecordPieceName(const std::string& firstTmp, u32 dwPiece);

// The side file a recorder leaves beside the first file of a recording when
// it has closed the recording for good: "rec.tmp" -> "rec.end". A reader
// following the recording then knows no more is coming.
std::string RecordOverMarkerName(const std::string& firstTmp);

// The first of name, name(1), name(2) ... (the number goes before the last
// '.') that no entry of directory dir (UTF-8; empty: the current one) holds.
// A directory or a link of that name counts as taken: output is never
// written through a link or refused for a directory in the way.
std::string NextFreeName(const std::string& dir, const std::string& name);

// Directory part (before the last '/', empty when none) and name part.
std::string DirOf(const std::string& path);
std::string NameOf(const std::string& path);

// name with its last three characters replaced by pchExt ("a.tmp" -> "a.mp4").
std::string SwapExtension(const std::string& name, const char* pchExt);

}  // namespace outname

#endif  // RT_RECORD_OUTPUTFILENAME_H
