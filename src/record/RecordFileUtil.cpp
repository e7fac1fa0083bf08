/*
 * Runs the checks made before a record or WAV file is opened; the first failure decides the
 * result, and each check logs its own failure. CheckOpen tests already open, then the name, then,
 * for writing, the directory and its free space. CheckOpenWav also refuses reading and a null name
 * or format before the name check.
 */
#include "record/RecordFileUtil.h"

#include <cerrno>
#include <cwchar>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"

namespace recfile {

u16 CheckName(const wchar_t* pwcFileName) {
  if (pwcFileName == nullptr) {
    LOG_ERROR("[Out] Input pwcFileName is err: pwcFileName == NULL\n");
    return RT_ERR_GENERIC;
  }
  // wcsnlen stops at MAX_MC_PATH, so an unterminated or overlong name is scanned no further than
  // that before it is refused.
  size_t len = wcsnlen(pwcFileName, MAX_MC_PATH);
  if (len >= MAX_MC_PATH) {
    LOG_ERROR("[Out] Input pwcFileName is too long: wcslen(pwcFileName) = %d\n",
              static_cast<int>(wcslen(pwcFileName)));
    return RT_ERR_PATH;
  }
  return RT_OK;
}

u16 CheckWriteTarget(const wchar_t* pwcFileName) {
  // pwcFileName must be non-null, which CheckName has already ensured. Both '\\' and '/' count as
  // separators: "/rec.tmp" queries "/", while "rec.tmp" has no directory and gets RT_FILE_ERR_DIR.
  std::wstring dir(pwcFileName, wcsnlen(pwcFileName, MAX_MC_PATH - 1));
  size_t cut = dir.find_last_of(L"\\/");
  if (cut == std::wstring::npos) {
    LOG_ERROR("[Out] no directory in file name: %ls\n", pwcFileName);
    return RT_FILE_ERR_DIR;
  }
  dir.resize(cut);
  if (dir.empty()) dir = L"/";  // a file directly under the root
  u64 free_bytes = 0;
  int err = plat::DiskFreeBytes(plat::WideToUtf8(dir.c_str()), &free_bytes);
  if (err != 0) {
    PrintLastError("GetDiskFreeSpaceEx", err);
    LOG_ERROR("[Out] free space of %ls unknown (%d)\n", dir.c_str(), err);
    // Permission errors map to RT_ERR_GENERIC, and every other query failure maps to
    // RT_FILE_ERR_DIR.
    return (err == EACCES || err == EPERM) ? RT_ERR_GENERIC : RT_FILE_ERR_DIR;
  }
  if (free_bytes < kMinFreeBytes) {
    LOG_ERROR("[Out] disk of %ls has only %llu bytes free\n", dir.c_str(),
              static_cast<unsigned long long>(free_bytes));
    return RT_FILE_ERR_SPACE;
  }
  return RT_OK;
}

u16 CheckOpen(BOOL32 bAlreadyOpen, const wchar_t* pwcFileName, int bRead) {
  LOG_INFO("[In] pwcFileName: %ls\n", pwcFileName != nullptr ? pwcFileName : L"(null)");
  if (bAlreadyOpen) {
    LOG_ERROR("[Out] a file is already open\n");
    return RT_ERR_GENERIC;
  }
  u16 ret = CheckName(pwcFileName);
  // A read open needs only the name check.
  if (ret != RT_OK || bRead) return ret;
  return CheckWriteTarget(pwcFileName);
}

u16 CheckOpenWav(BOOL32 bAlreadyOpen, const wchar_t* pwcFileName, const void* pwf, int bRead) {
  LOG_INFO("[In] pwcFileName: %ls\n", pwcFileName != nullptr ? pwcFileName : L"(null)");
  if (bAlreadyOpen) {
    LOG_ERROR("[Out] a file is already open\n");
    return RT_ERR_GENERIC;
  }
  // Reading is refused before the arguments are checked, so a null name with bRead set returns
  // RT_ERR_GENERIC through this branch.
  if (bRead) {
    LOG_ERROR("[Out] currently not support \"Read-File\" !\n");
    return RT_ERR_GENERIC;
  }
  if (pwcFileName == nullptr || pwf == nullptr) {
    LOG_ERROR("[Out] Input param is err: pwcFileName=%p, pwf=%p\n", static_cast<const void*>(pwcFileName), pwf);
    return RT_ERR_GENERIC;
  }
  u16 ret = CheckName(pwcFileName);
  if (ret != RT_OK) return ret;
  return CheckWriteTarget(pwcFileName);
}

}  // namespace recfile
