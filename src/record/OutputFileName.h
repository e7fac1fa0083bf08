// Names of the files the library writes (record, MP4 and WAV files): the
// one place for the next-free-name rule, so every writer picks names alike.
#ifndef RT_RECORD_OUTPUTFILENAME_H
#define RT_RECORD_OUTPUTFILENAME_H

#include <string>

namespace outname {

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
