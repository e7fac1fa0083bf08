// Where a transfer writes: the MP4 file in the destination directory and
// the WAV copy beside the record file, each named after the record file
// and made free in its directory (name, name(1), ...). UTF-8 paths.
#ifndef RT_TRANSFER_TRANSFEROUTPUTNAMES_H
#define RT_TRANSFER_TRANSFEROUTPUTNAMES_H

#include <string>

namespace transname {

// strTmp's name with ".mp4" inside strDir (with or without its trailing '/').
std::string Mp4PathFor(const std::string& strTmp, const std::string& strDir);
// strTmp with ".wav", beside it.
std::string WavPathFor(const std::string& strTmp);

}  // namespace transname

#endif  // RT_TRANSFER_TRANSFEROUTPUTNAMES_H
