#include "record/RecordFileUtil.h"

#include <cerrno>
#include <cwchar>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"

namespace recfile {

u16 CheckName(const wchar_t* pwcFileName) {
  if (pwcFileName == nullptr) {
    LOG_ERROR("[Out] Input pwcFileName is err: pwcFileName == NULL\n");
    return 65535;
  }
  size_t len = wcsnlen(pwcFileName, MAX_MC_PATH);
  if (len >= MAX_MC_PATH) {
    LOG_ERROR("[Out] Input pwcFileName is too long: wcslen(pwcFileName) = %d\n",
              static_cast<int>(wcslen(pwcFileName)));
    return 200;
  }
  return 0;
}

u16 CheckWriteTarget(const wchar_t* pwcFileName) {
  std::wstring dir(pwcFileName, wcsnlen(pwcFileName, MAX_MC_PATH - 1));
  size_t cut = dir.find_last_of(L"\\/");
  if (cut == std::wstring::npos) {
    LOG_ERROR("[Out] no directory in file name: %ls\n", pwcFileName);
    return 65534;
  }
  dir.resize(cut);
  if (dir.empty()) dir = L"/";  // a file directly under the root
  u64 free_bytes = 0;
  int err = plat::DiskFreeBytes(plat::WideToUtf8(dir.c_str()), &free_bytes);
  if (err != 0) {
    PrintLastError("GetDiskFreeSpaceEx", err);
    LOG_ERROR("[Out] free space of %ls unknown (%d)\n", dir.c_str(), err);
    return (err == EACCES || err == EPERM) ? 65535 : 65534;
  }
  if (free_bytes < kMinFreeBytes) {
    LOG_ERROR("[Out] disk of %ls has only %llu bytes free\n", dir.c_str(),
              static_cast<unsigned long long>(free_bytes));
    return 65533;
  }
  return 0;
}

u16 CheckOpen(BOOL32 bAlreadyOpen, const wchar_t* pwcFileName, int bRead) {
  LOG_INFO("[In] pwcFileName: %ls\n", pwcFileName != nullptr ? pwcFileName : L"(null)");
  if (bAlreadyOpen) {
    LOG_ERROR("[Out] a file is already open\n");
    return 65535;
  }
  u16 ret = CheckName(pwcFileName);
  if (ret != 0 || bRead) return ret;
  return CheckWriteTarget(pwcFileName);
}

u16 CheckOpenWav(BOOL32 bAlreadyOpen, const wchar_t* pwcFileName, const void* pwf, int bRead) {
  LOG_INFO("[In] pwcFileName: %ls\n", pwcFileName != nullptr ? pwcFileName : L"(null)");
  if (bAlreadyOpen) {
    LOG_ERROR("[Out] a file is already open\n");
    return 65535;
  }
  if (bRead) {
    LOG_ERROR("[Out] currently not support \"Read-File\" !\n");
    return 65535;
  }
  if (pwcFileName == nullptr || pwf == nullptr) {
    LOG_ERROR("[Out] Input param is err: pwcFileName=%p, pwf=%p\n", static_cast<const void*>(pwcFileName), pwf);
    return 65535;
  }
  u16 ret = CheckName(pwcFileName);
  if (ret != 0) return ret;
  return CheckWriteTarget(pwcFileName);
}

}  // namespace recfile
