// Checks shared by the two record file classes.
#ifndef RT_RECORD_RECORDFILEUTIL_H
#define RT_RECORD_RECORDFILEUTIL_H

#include <string>

#include "recordtransfer/rt_results.h"

namespace recfile {

// Smallest record file a reader opens: a header and at least one frame byte.
constexpr u32 kMinReadFileSize = 109;
// The file classes' ReadExact: fewer bytes than asked, then the end of the
// file (a cut-short record, not the file's end).
constexpr u16 kShortRead = 1;

// Free bytes a writer needs on the target directory before creating a file.
constexpr unsigned long long kMinFreeBytes = 0xA00000;  // 10 MiB

// Checks a file name: 0, 65535 (null) or 200 (260 characters or more), with
// the matching log line.
u16 CheckName(const wchar_t* pwcFileName);
// Directory and free-space check before creating a file for writing:
// 0; 65534 no directory in the name or the query failed; 65535 access
// denied; 65533 fewer than 10 MiB free.
u16 CheckWriteTarget(const wchar_t* pwcFileName);
// Everything Open checks before touching the file, with the log lines:
// already open, the name, and for writing the target directory.
u16 CheckOpen(BOOL32 bAlreadyOpen, const wchar_t* pwcFileName, int bRead);
// The same for OpenWav, which also refuses reading and a missing format.
u16 CheckOpenWav(BOOL32 bAlreadyOpen, const wchar_t* pwcFileName, const void* pwf, int bRead);

}  // namespace recfile

#endif  // RT_RECORD_RECORDFILEUTIL_H
