// Participants' names of a recording. A record file knows ports, not people;
// the names are kept beside it in "<base>.names" (UTF-8 text: a line
// "recordtransfer-names 1", then one line "<port> <name>" per named port),
// shared by the pieces a size limit splits off ("rec.tmp", "rec-1.tmp" ->
// "rec.names"). A transfer draws them as captions when asked to
// (CZovRecordTransfer::SetTransCaptions).
#ifndef RECORDTRANSFER_RT_NAMES_H
#define RECORDTRANSFER_RT_NAMES_H

#include "recordtransfer/rt_types.h"

// Longest name in bytes (UTF-8), without the terminating 0.
#define RT_NAME_MAX_BYTES 255

extern "C" {
// Names dwPort (0-15) of the recording pchRecordFile (UTF-8 path of its
// ".tmp" file; the file itself need not exist yet) pchName (UTF-8, 1 to
// RT_NAME_MAX_BYTES bytes, no control character), replacing an earlier name.
// Returns RT_OK, RT_NAME_ERR_PORT, RT_NAME_ERR_EMPTY, RT_NAME_ERR_TOO_LONG,
// RT_NAME_ERR_UTF8 or RT_NAME_ERR_FILE (each logged); on an error the names
// file is unchanged.
RT_API u16 RtSetParticipantName(const char* pchRecordFile, u32 dwPort, const char* pchName);
// Copies the name of dwPort into pchName (dwBufSize bytes, 0-terminated).
// Returns RT_OK, RT_NAME_ERR_PORT, RT_NAME_NONE (no names file or no name
// for the port; pchName gets "" when it has room) or RT_NAME_ERR_BUFFER.
RT_API u16 RtGetParticipantName(const char* pchRecordFile, u32 dwPort, char* pchName, u32 dwBufSize);
}

#endif  // RECORDTRANSFER_RT_NAMES_H
