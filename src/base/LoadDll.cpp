/*
 * Loads each codec plug-in from the directory that LibraryDirectory and PluginPath choose, then
 * binds its entry names into m_apEntry. Per library it records whether a handle exists, whether
 * the load succeeded and whether every entry was found; IsLoadedOK requires all three.
 * SetEntryPoint fills the same table and flags without any library. Slot 0 is empty in every table
 * and is never loaded.
 */
#include "base/LoadDll.h"

#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "base/SysUtils.h"

namespace {

const char* const kDllNames[LOAD_DLL_COUNT] = {
    nullptr, "HwCodecWrapper.so", "zqcodec.so", "zqimg.so", "zqaudcodec.so", "zqaudprocv2.so",
};

// Each name list must stay in the order of its enum, because LoadDll stores name i at
// m_apEntry[library][i] and callers read it back by enum value.
const char* const kHwEntries[HWENC_COUNT] = {
    "HWEnc_CreateInstance", "HWEnc_DestoryInstance", "HWEnc_InitEncoder",
    "HWEnc_EncodeFrame",    "HWEnc_CloseEncoder",    "HWEnc_RequestIDR",
};
const char* const kVuEntries[VU_COUNT] = {
    "VideoUnitEncoderGetVersion", "VideoUnitEncoderOpen",      "VideoUnitEncoderProcess",
    "VideoUnitEncoderClose",      "VideoUnitEncoderSetParam",  "VideoUnitEncoderGetStatus",
    "VideoUnitEncoderGetStatis",  "VideoUnitEncoderDebug",     "VideoUnitEncoderAnalyzeErrorCode",
    "VideoUnitDecoderGetVersion", "VideoUnitDecoderOpen",      "VideoUnitDecoderProcess",
    "VideoUnitDecoderClose",      "VideoUnitDecoderSetParam",  "VideoUnitDecoderGetStatus",
    "VideoUnitDecoderGetStatis",  "VideoUnitDecoderDebug",     "VideoUnitDecoderAnalyzeErrorCode",
};
const char* const kImgEntries[IMG_COUNT] = {
    "ImageUnitOpen",     "ImageUnitSetParam", "ImageUnitProcess",    "ImageUnitDebug",
    "ImageUnitAnalyzeErrorCode", "ImageUnitGetStatus", "ImageUnitGetVersion", "ImageUnitClose",
};
const char* const kAudCodecEntries[AUDC_COUNT] = {
    "AudEncOpen", "AudEncProcess", "AudEncGetStatus", "AudEncClose", "AudEncGetVersion", "AudEncSetParams",
    "AudDecOpen", "AudDecProcess", "AudDecGetStatus", "AudDecClose", "AudDecGetVersion", "AudDecSetParams",
};
const char* const kAudProcEntries[AUDP_COUNT] = {
    "AudProcOpen", "AudProcSetParams", "AudProcess", "AudProcGetStatus", "AudProcGetVersion", "AudProcClose",
};

struct EntryList {
  const char* const* names;
  u32 count;
};
const EntryList kEntryLists[LOAD_DLL_COUNT] = {
    {nullptr, 0},
    {kHwEntries, HWENC_COUNT},
    {kVuEntries, VU_COUNT},
    {kImgEntries, IMG_COUNT},
    {kAudCodecEntries, AUDC_COUNT},
    {kAudProcEntries, AUDP_COUNT},
};

// The widest lists are the 18 video-unit entries and the 12 audio-codec entries; a longer list
// would write past a row of m_apEntry.
static_assert(VU_COUNT <= LOAD_DLL_MAX_ENTRIES && AUDC_COUNT <= LOAD_DLL_MAX_ENTRIES,
              "entry table too small");

// An installed library keeps its plug-ins in this directory below its own
// (lib/recordtransfer/), so they do not crowd the system's library
// directory; it is searched before the library's own directory.
const char kPluginSubdir[] = "recordtransfer/";

// dir ends in '/'.
std::string PluginPath(const std::string& dir, const char* pchName) {
  // Example: dir "lib/" and "zqcodec.so" give "lib/recordtransfer/zqcodec.so" when that file
  // exists, else "lib/zqcodec.so".
  std::string installed = dir + kPluginSubdir + pchName;
  return plat::FileExists(installed) ? installed : dir + pchName;
}

// Stands in for a module handle of a library whose entries were set by hand.
char g_achFakeModule;

// Built before the load-time start-up, which runs at default priority.
CLoadDll s_cLoadDll __attribute__((init_priority(101)));

}  // namespace

// The address is fixed by constant initialisation; the object behind it is constructed at priority
// 101, ahead of default-priority static constructors.
CLoadDll* g_pcLoadDll = &s_cLoadDll;

// Every slot of every row is cleared, so entries beyond a library's own count stay null for
// EntryPoint.
CLoadDll::CLoadDll() {
  for (u32 i = 0; i < LOAD_DLL_COUNT; ++i) {
    m_apchDllName[i] = kDllNames[i];
    m_bDllLoaded[i] = FALSE;
    m_bDllFuncLocated[i] = FALSE;
    m_hDll[i] = nullptr;
    for (u32 j = 0; j < LOAD_DLL_MAX_ENTRIES; ++j) m_apEntry[i][j] = nullptr;
  }
}

const char* CLoadDll::DllName(u8 dwDllIndex) {
  return dwDllIndex < LOAD_DLL_COUNT ? kDllNames[dwDllIndex] : nullptr;
}

const char* const* CLoadDll::EntryNames(u8 dwDllIndex, u32* pdwCount) {
  const EntryList empty = {nullptr, 0};
  const EntryList& list = dwDllIndex < LOAD_DLL_COUNT ? kEntryLists[dwDllIndex] : empty;
  if (pdwCount != nullptr) *pdwCount = list.count;
  return list.names;
}

std::string CLoadDll::LibraryDirectory() const {
  if (!m_strDllDir.empty()) {
    std::string dir = m_strDllDir;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  // The module that holds this code: librecordtransfer.so, or the program
  // itself when the library is linked in statically (tests).
  char achDir[MAX_MC_PATH] = {0};
  if (!GetModulePath(achDir, sizeof(achDir), reinterpret_cast<const void*>(&CLoadDll::DllName), nullptr)) {
    return std::string();
  }
  return achDir;
}

BOOL32 CLoadDll::LoadDll(u8 dwDllIndex) {
  if (dwDllIndex >= LOAD_DLL_COUNT) {
    LOG_ERROR("Input param is invalid. dwDllIndex=%d >= LOAD_DLL_COUNT(%d)\n", dwDllIndex, LOAD_DLL_COUNT);
    return FALSE;
  }
  const char* pchName = m_apchDllName[dwDllIndex];
  if (pchName == nullptr) {
    LOG_ERROR(">>>>>>>> g_pDllName[%d]=NULL.\n", dwDllIndex);
    return FALSE;
  }
  // A library already loaded returns TRUE at once. The hardware wrapper, when skipped or on an old
  // system, also returns TRUE but leaves m_hDll null, so IsLoadedOK still reports it unusable.
  if (m_bDllLoaded[dwDllIndex]) return TRUE;
  if (dwDllIndex == LOAD_DLL_HWCODEC && (m_bSkipHw || Sys_IsXpOrLower())) {
    LOG_INFO("PC的OS版本是XP或更早，不支持硬编，因此不载入 HwCodecWrapper.dll.\n");
    return TRUE;
  }

  std::string dir = LibraryDirectory();
  if (dir.empty()) {
    LOG_ERROR("GetModulePath() failed!\n");
    return FALSE;
  }
  std::string path = PluginPath(dir, pchName);
  if (path.size() >= MAX_MC_PATH) {
    LOG_ERROR("LoadLibraryA(\"%s\") failed.\n", path.c_str());
    return FALSE;
  }
  void* hDll = Sys_DLL_Load(path.c_str());
  if (hDll == nullptr) {
    LOG_ERROR("LoadLibraryA(\"%s\") failed.\n", path.c_str());
    PrintLastError("LoadLibraryA");
    return FALSE;
  }
  LOG_INFO("Load Library \"%s\" successfully!\n", path.c_str());
  // m_bDllLoaded is set before the lookup, so a later LoadDll for the same index returns TRUE at
  // the loaded check without retrying; only m_bDllFuncLocated, and so IsLoadedOK, shows a failed
  // lookup.
  m_hDll[dwDllIndex] = hDll;
  m_bDllLoaded[dwDllIndex] = TRUE;

  const EntryList& list = kEntryLists[dwDllIndex];
  BOOL32 bAll = TRUE;
  // The lookup stops at the first missing name; entries after it keep the null from the
  // constructor.
  for (u32 i = 0; i < list.count; ++i) {
    void* pfn = Sys_DLL_GetProcAddress(hDll, list.names[i]);
    m_apEntry[dwDllIndex][i] = pfn;
    if (pfn == nullptr) {
      bAll = FALSE;
      break;
    }
  }
  m_bDllFuncLocated[dwDllIndex] = bAll;
  if (!bAll) {
    LOG_ERROR("\"%s\" Located API failed!\n", pchName);
    return FALSE;
  }
  LOG_INFO("---- \"%s\" Located all API successfully !\n", pchName);
  return TRUE;
}

// Checks the handle, then the load flag, then the lookup flag, and logs the first that fails; a
// skipped hardware wrapper fails at the null handle.
BOOL32 CLoadDll::IsLoadedOK(u8 dwDllIndex) {
  if (dwDllIndex >= LOAD_DLL_COUNT) {
    LOG_ERROR("Input param is invalid. dwDllIndex=%d >= LOAD_DLL_COUNT(%d)\n", dwDllIndex, LOAD_DLL_COUNT);
    return FALSE;
  }
  if (m_hDll[dwDllIndex] == nullptr) {
    LOG_ERROR(">>>>>>>> m_hDll[%d]=NULL.\n", dwDllIndex);
    return FALSE;
  }
  if (!m_bDllLoaded[dwDllIndex]) {
    LOG_ERROR(">>>>>>>> m_bDllLoaded[%d]=FALSE.\n", dwDllIndex);
    return FALSE;
  }
  if (!m_bDllFuncLocated[dwDllIndex]) {
    LOG_ERROR(">>>>>>>> m_bDllFuncLocated[%d]=FALSE.\n", dwDllIndex);
    return FALSE;
  }
  return TRUE;
}

void CLoadDll::LoadAllDll() {
  for (u8 i = 1; i < LOAD_DLL_COUNT; ++i) LoadDll(i);
}

// Bounded by the table width, not by the library's own count: (LOAD_DLL_HWCODEC, 10) gives the
// null left by the constructor.
void* CLoadDll::EntryPoint(u8 dwDllIndex, u32 dwEntry) const {
  if (dwDllIndex >= LOAD_DLL_COUNT || dwEntry >= LOAD_DLL_MAX_ENTRIES) return nullptr;
  return m_apEntry[dwDllIndex][dwEntry];
}

void CLoadDll::SetEntryPoint(u8 dwDllIndex, u32 dwEntry, void* pfn) {
  // Index 0 and entries past the library's own count are ignored. The address of g_achFakeModule
  // is stored as the handle when none exists, so IsLoadedOK's handle check passes.
  if (dwDllIndex == 0 || dwDllIndex >= LOAD_DLL_COUNT || dwEntry >= kEntryLists[dwDllIndex].count) return;
  m_apEntry[dwDllIndex][dwEntry] = pfn;
  if (m_hDll[dwDllIndex] == nullptr) m_hDll[dwDllIndex] = &g_achFakeModule;
  m_bDllLoaded[dwDllIndex] = TRUE;
  BOOL32 bAll = TRUE;
  // Recomputed on every call, so the hardware wrapper becomes usable only once all six of its
  // entries are set, in any order.
  for (u32 i = 0; i < kEntryLists[dwDllIndex].count; ++i) {
    if (m_apEntry[dwDllIndex][i] == nullptr) bAll = FALSE;
  }
  m_bDllFuncLocated[dwDllIndex] = bAll;
}
