// The exported names calls: validation, log lines and result ids over the
// recording's names file.
#include <cstring>
#include <string>

#include "base/CodecWrapperLog.h"
#include "record/RecordNames.h"
#include "recordtransfer/rt_names.h"
#include "recordtransfer/rt_results.h"

// Keeps the exported name limit equal to the names file's, so hosts size their buffers to the
// limit that is checked.
static_assert(RT_NAME_MAX_BYTES == CRecordNames::kMaxNameBytes, "one name limit");

namespace {

// Invalid UTF-8 and control characters share one result, and any value outside these cases gives
// RT_ERR_GENERIC.
u16 ResultOf(CRecordNames::Check c) {
  switch (c) {
    case CRecordNames::Check::kOk: return RT_OK;
    case CRecordNames::Check::kBadPort: return RT_NAME_ERR_PORT;
    case CRecordNames::Check::kEmpty: return RT_NAME_ERR_EMPTY;
    case CRecordNames::Check::kTooLong: return RT_NAME_ERR_TOO_LONG;
    case CRecordNames::Check::kBadUtf8:
    case CRecordNames::Check::kControlChar: return RT_NAME_ERR_UTF8;
  }
  return RT_ERR_GENERIC;
}

}  // namespace

// A null name is checked as an empty string and a null file as "", and the name is checked before
// the file, so a bad name is refused even when the file is also wrong.
u16 RtSetParticipantName(const char* pchRecordFile, u32 dwPort, const char* pchName) {
  const std::string name = pchName != nullptr ? pchName : "";
  const u16 r = ResultOf(CRecordNames::CheckName(dwPort, name));
  if (r != RT_OK) {
    LOG_ERROR("[Rec]RtSetParticipantName refused (%u): port %u, name of %u bytes.\n", r, dwPort,
              static_cast<unsigned>(name.size()));
    return r;
  }
  const std::string file = pchRecordFile != nullptr ? pchRecordFile : "";
  // An empty side-file name means the path is not a record file, and nothing is loaded or written.
  if (CRecordNames::SideFileOf(file).empty()) {
    LOG_ERROR("[Rec]RtSetParticipantName refused: \"%s\" is not a record file name (.tmp).\n", file.c_str());
    return RT_NAME_ERR_FILE;
  }
  CRecordNames names;
  // The current names are loaded before Set changes this port's entry; only a failed Save is
  // reported, as RT_NAME_ERR_FILE.
  names.Load(file);
  names.Set(dwPort, name);
  if (!names.Save(file)) return RT_NAME_ERR_FILE;
  LOG_INFO("[Rec]port %u of %s is named.\n", dwPort, file.c_str());
  return RT_OK;
}

u16 RtGetParticipantName(const char* pchRecordFile, u32 dwPort, char* pchName, u32 dwBufSize) {
  // Buffer checks come first; the buffer is then emptied, so every later failure leaves the caller
  // an empty string.
  if (pchName == nullptr || dwBufSize == 0) return RT_NAME_ERR_BUFFER;
  pchName[0] = '\0';
  if (dwPort >= CRecordNames::kMaxPorts) return RT_NAME_ERR_PORT;
  CRecordNames names;
  names.Load(pchRecordFile != nullptr ? pchRecordFile : "");
  const std::string& name = names.Get(dwPort);
  // An empty name for the port is reported as RT_NAME_NONE, not as an error.
  if (name.empty()) return RT_NAME_NONE;
  // The terminator needs room too: a 5-byte name needs dwBufSize of 6 or more.
  if (name.size() + 1 > dwBufSize) return RT_NAME_ERR_BUFFER;
  std::memcpy(pchName, name.c_str(), name.size() + 1);
  return RT_OK;
}
