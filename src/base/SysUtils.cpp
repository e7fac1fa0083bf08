/*
 * Gathers platform-layer wrappers that add argument checks and logging: module directory lookup,
 * library loading, free disk space, a CPUID-based processor test, and two allocators.
 * AlignedMalloc stores its offset in the byte before each block, so AlignedFree can find the raw
 * pointer. The arena takes its main and second blocks from AlignedMalloc and hands out pieces of
 * the main block by advancing a used counter. CPUID reads go through a replaceable source, so the
 * vendor and model decisions can be driven without the real processor.
 */
#include "base/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "recordtransfer/rt_results.h"

// ---- Module path ----

BOOL32 GetModulePath(char* pPath, u32 dwBufSize, const void* hModule, const char* pszModuleName) {
  if (pPath == nullptr || dwBufSize == 0) {
    LOG_ERROR("Input param is invalid. pPath=0x%p,dwBufSize=%d\n", static_cast<void*>(pPath), dwBufSize);
    return FALSE;
  }
  std::string strFull;
  // The source is chosen in order: an address inside a module first, then a module name, then the
  // running executable.
  if (hModule != nullptr) {
    strFull = plat::ModulePathOf(hModule);
  } else if (pszModuleName != nullptr) {
    strFull = plat::ModulePathByName(pszModuleName);
  } else {
    strFull = plat::ModulePathOf(nullptr);
  }
  if (strFull.empty() || strFull.size() >= PATH_MAX) {
    LOG_ERROR("GetModuleFileNameA() failed.hModule=0x%p, pszModuleName=0x%p\n", hModule,
              static_cast<const void*>(pszModuleName));
    PrintLastError("GetModuleFileNameA");
    return FALSE;
  }
  // Keeps everything up to and including the last '/'; e.g. "/opt/app/bin/tool" becomes
  // "/opt/app/bin/", 13 characters, which needs a buffer of at least 14 for the terminator.
  size_t slash = strFull.find_last_of('/');
  if (slash == std::string::npos) {
    LOG_ERROR("strrchr(achWorkDirectory, '\\') failed. achWorkDirectory=%s\n", strFull.c_str());
    return FALSE;
  }
  strFull.resize(slash + 1);
  if (strFull.size() + 1 > dwBufSize) {
    LOG_ERROR("Input buffer is too small. dwBufSize=%d,PathSize=%d\n", dwBufSize,
              static_cast<int>(strFull.size()));
    return FALSE;
  }
  memcpy(pPath, strFull.c_str(), strFull.size() + 1);
  return TRUE;
}

BOOL32 Sys_IsXpOrLower() { return FALSE; }

// ---- Dynamic loading ----

void* Sys_DLL_Load(const char* pszDllName) {
  if (pszDllName == nullptr) {
    LOG_ERROR("Input param is invalid. DllName=NULL\n");
    return nullptr;
  }
  std::string strError;
  void* hModule = plat::DllLoad(pszDllName, &strError);
  if (hModule == nullptr) {
    LOG_ERROR("LoadLibrary '%s' failed: %s\n", pszDllName, strError.c_str());
    return nullptr;
  }
  LOG_INFO("LoadLibrary '%s' wants to load '%s'\n", pszDllName, plat::DllFileName(hModule).c_str());
  return hModule;
}

void* Sys_DLL_GetProcAddress(void* hModule, const char* pszFuncName) {
  void* pfEntry = plat::DllSymbol(hModule, pszFuncName);
  if (pfEntry == nullptr) {
    // A null name is printed as "(null)" instead of being passed to the formatter.
    LOG_ERROR("GetProcAddress() failed!:FuncName=%s\n", pszFuncName != nullptr ? pszFuncName : "(null)");
  }
  return pfEntry;
}

// ---- Disk ----

u32 Sys_GetDiskFreeSpace(const wchar_t* pwcPath, u64* pqwFreeBytes) {
  if (pwcPath == nullptr || pqwFreeBytes == nullptr) {
    LOG_ERROR("Input param is invalid. pwcPath=0x%p,pqwFreeBytes=0x%p\n", static_cast<const void*>(pwcPath),
              static_cast<void*>(pqwFreeBytes));
    return EINVAL;
  }
  // The wide path is converted to UTF-8 for the platform call; its error number is both logged and
  // returned, so 0 means success.
  int nError = plat::DiskFreeBytes(plat::WideToUtf8(pwcPath), pqwFreeBytes);
  if (nError != 0) PrintLastError("GetDiskFreeSpaceExA", nError);
  return static_cast<u32>(nError);
}

// ---- Processor ----

namespace {
// Atomic so a test can swap the source while other threads read CPUID; null falls through to the
// real instruction.
std::atomic<CpuidSource> g_pfCpuid{nullptr};

void ReadCpuid(u32 dwLeaf, u32 adwRegs[4]) {
  CpuidSource pf = g_pfCpuid.load();
  if (pf != nullptr) {
    pf(dwLeaf, adwRegs);
  } else {
    plat::Cpuid(dwLeaf, adwRegs);
  }
}

// The 12 characters of EBX, EDX, ECX of leaf 0.
void VendorString(char achVendor[13]) {
  u32 adwRegs[4] = {0, 0, 0, 0};
  ReadCpuid(0, adwRegs);
  memcpy(achVendor, &adwRegs[1], 4);
  memcpy(achVendor + 4, &adwRegs[3], 4);
  memcpy(achVendor + 8, &adwRegs[2], 4);
  achVendor[12] = 0;
}

struct TMicroArch {
  u32 dwModel;
  const char* pchName;
  BOOL32 bHwCodec;
};

// Searched linearly by model number alone; the family is not checked in this lookup.
const TMicroArch kMicroArchs[] = {
    {3, "Prescott - 90 nm", FALSE},
    {4, "Prescott - 90 nm", FALSE},
    {6, "Presler - 65 nm", FALSE},
    {13, "Dothan - 90 nm", FALSE},
    {15, "Merom - 65 nm", FALSE},
    {22, "Merom - 65 nm", FALSE},
    {23, "Penryn - 45 nm", FALSE},
    {29, "Penryn - 45 nm", FALSE},
    {26, "Nehalem - 45 nm", FALSE},
    {30, "Nehalem - 45 nm", FALSE},
    {46, "Nehalem - 45 nm", FALSE},
    {28, "Atom - 45 nm", FALSE},
    {38, "Atom - 45 nm", FALSE},
    {37, "Westmere - 32 nm", FALSE},
    {44, "Westmere - 32 nm", FALSE},
    {47, "Westmere - 32 nm", FALSE},
    {42, "SandyBridge - 32 nm", FALSE},
    {45, "SandyBridge - 32 nm", FALSE},
    {54, "Atom - 32 nm", FALSE},
    {58, "IvyBridge - 22 nm", FALSE},
    {62, "IvyBridge - 22 nm", FALSE},
    {60, "Haswell - 22 nm", FALSE},
    {63, "Haswell - 22 nm", FALSE},
    {69, "Haswell - 22 nm", FALSE},
    {70, "Haswell - 22 nm", FALSE},
    {61, "Broadwell - 14 nm", FALSE},
    {71, "Broadwell - 14 nm", FALSE},
    {79, "Broadwell - 14 nm", FALSE},
    {86, "Broadwell - 14 nm", FALSE},
    {78, "Skylake - 14 nm", TRUE},
    {85, "Skylake - 14 nm", TRUE},
    {94, "Skylake - 14 nm", TRUE},
    {87, "Knights Landing", FALSE},
    {102, "CannonLake - 14 nm", TRUE},
    {106, "IceLake - 10 nm", TRUE},
    {108, "IceLake - 10 nm", TRUE},
    {125, "IceLake - 10 nm", TRUE},
    {126, "IceLake - 10 nm", TRUE},
    {133, "Knights Mill", FALSE},
    {142, "KabyLake/CoffeeLake - 14 nm", TRUE},
    {158, "KabyLake/CoffeeLake - 14 nm", TRUE},
};
}  // namespace

void Sys_SetCpuidSource(CpuidSource pfSource) { g_pfCpuid = pfSource; }

// The first row with a matching model wins; an unknown model gives "<Unknow>" and no hardware
// encoding.
const char* Sys_MicroArchName(u32 dwModel, BOOL32* pbHwCodec) {
  for (const TMicroArch& t : kMicroArchs) {
    if (t.dwModel == dwModel) {
      if (pbHwCodec != nullptr) *pbHwCodec = t.bHwCodec;
      return t.pchName;
    }
  }
  if (pbHwCodec != nullptr) *pbHwCodec = FALSE;
  return "<Unknow>";
}

u32 cpu_vendor() {
  char achVendor[13];
  VendorString(achVendor);
  LOG_INFO("cpu_vendor: %s\n", achVendor);
  return strcmp(achVendor, "GenuineIntel") == 0 ? 0 : 1;
}

BOOL32 IsSupportHwCodec() {
  char achVendor[13];
  VendorString(achVendor);
  // AMD is ruled out first with its own log line; any other non-Intel vendor is caught by
  // cpu_vendor, which reads leaf 0 a second time.
  if (strcmp(achVendor, "AuthenticAMD") == 0) {
    LOG_INFO(">>>>>\033[31m Current CPU is AMD, don't support HW Codec.\033[m\n");
    return FALSE;
  }
  if (cpu_vendor() != 0) {
    LOG_INFO(">>>>>\033[31m Current CPU isn't GenuineIntel, don't support HW Codec.\033[m\n");
    return FALSE;
  }
  u32 adwRegs[4] = {0, 0, 0, 0};
  ReadCpuid(1, adwRegs);
  // Leaf 1 EAX holds stepping in bits 0-3, model in 4-7, base family in 8-11, type in 12-13,
  // extended model in 16-19 and extended family in 20-27.
  const u32 dwEax = adwRegs[0];
  const u32 dwStepping = dwEax & 0xF;
  const u32 dwBaseFamily = (dwEax >> 8) & 0xF;
  u32 dwModel = (dwEax >> 4) & 0xF;
  // Extended model bits are added only for base family 6 or 15 and above; e.g. EAX 0x000906EA
  // gives stepping 0xA, family 6 and model 0x9E (158), which the table marks for hardware
  // encoding.
  if (dwBaseFamily == 6 || dwBaseFamily >= 15) dwModel |= ((dwEax >> 16) & 0xF) << 4;
  const u32 dwFamily = (((dwEax >> 20) & 0xFF) << 4) | dwBaseFamily;
  const u32 dwType = (dwEax >> 12) & 0x3;
  BOOL32 bHwCodec = FALSE;
  const char* pchName = Sys_MicroArchName(dwModel, &bHwCodec);
  LOG_INFO("----- Cpu Signature ----- \n");
  LOG_INFO("    type: 0x%x \n", dwType);
  LOG_INFO("  family: 0x%x \n", dwFamily);
  LOG_INFO("   model: 0x%x \n", dwModel);
  LOG_INFO("stepping: 0x%x \n", dwStepping);
  LOG_INFO("Micro_architecture: %s\n", pchName);
  if (bHwCodec) {
    LOG_INFO(">>>>>\033[32m Current Intel CPU support HW Codec.\033[m\n");
    return TRUE;
  }
  LOG_INFO(">>>>>\033[31m Current Intel CPU don't support HW Codec.\033[m\n");
  return FALSE;
}

// ---- Aligned blocks ----

void* AlignedMalloc(u32 dwSize, u32 dwAlign) {
  // The offset back to the raw pointer is kept in one byte, so alignments above 128 are refused;
  // the offset never exceeds dwAlign (or 1), and the malloc size includes that much.
  if (dwAlign > 128) return nullptr;
  const size_t extra = dwAlign == 0 ? 1 : dwAlign;
  u8* pbyRaw = static_cast<u8*>(malloc(static_cast<size_t>(dwSize) + extra));
  if (pbyRaw == nullptr) return nullptr;
  uintptr_t raw = reinterpret_cast<uintptr_t>(pbyRaw);
  // With dwAlign 0 the block starts one byte in, which leaves exactly room for the offset byte.
  uintptr_t aligned = raw + 1;
  if (dwAlign != 0) {
    // Rounds up to the next multiple, and moves a full step when the address is already aligned,
    // so a byte always precedes the block; e.g. raw 0x1003 with 16 gives 0x1010 (offset 13), and
    // raw 0x1000 gives 0x1010 (offset 16).
    aligned = (raw + dwAlign - 1) / dwAlign * dwAlign;
    if (aligned == raw) aligned += dwAlign;
  }
  u8* pbyBlock = reinterpret_cast<u8*>(aligned);
  pbyBlock[-1] = static_cast<u8>(aligned - raw);
  return pbyBlock;
}

void AlignedFree(void* pBlock) {
  if (pBlock == nullptr) return;
  u8* pbyBlock = static_cast<u8*>(pBlock);
  // Steps back by the stored offset to the pointer malloc returned.
  free(pbyBlock - pbyBlock[-1]);
}

// ---- Memory arena ----

namespace {
// Bit of ZQX_VideoManage_MODE that turns on guards, block tracking and the destroy report.
constexpr u32 kArenaDebugMode = 1;
constexpr u32 kGuardBytes = 1024;
constexpr u32 kDebugExtraMain = 0x40000;
constexpr u32 kSecondSize = 0x18000;
constexpr u32 kSecondSizeDebug = 100352;
constexpr u32 kSecondGuardTail = 99328;
constexpr u8 kSecondFill = 0xDB;
// Capacity of the tracking table; a block allocated after all entries are taken is still returned
// but never listed.
constexpr u32 kTrackEntries = 128;

struct TArenaTrack {
  u8* pbyBlock;  // the user's block; null: entry free
  u32 dwSize;
  const char* pchFile;
  u32 dwLine;
  u8 byFill;
};
}  // namespace

// dwUsed counts the bytes handed out from pbyMain, padding and guards included, and only grows.
struct TMemArena {
  u8* pbyMain;
  u8* pbySecond;
  u32 dwMainSize;
  u32 dwUsed;
  u32 dwMode;
  TArenaTrack* ptTrack;  // debugging mode only
};

s32 ArenaCreate(TMemArena** ppArena, const TArenaParam* pParam) {
  if (ppArena == nullptr || pParam == nullptr) return RT_S_FAIL;
  *ppArena = nullptr;
  TMemArena* pArena = static_cast<TMemArena*>(AlignedMalloc(sizeof(TMemArena), 16));
  if (pArena == nullptr) return RT_S_FAIL;
  memset(pArena, 0, sizeof(*pArena));
  // The mode is read once at creation, so later changes to the variable do not affect an existing
  // arena.
  const char* pchMode = plat::GetEnv("ZQX_VideoManage_MODE");
  pArena->dwMode = pchMode != nullptr ? static_cast<u32>(atoi(pchMode)) : 0;
  const bool bDebug = (pArena->dwMode & kArenaDebugMode) != 0;

  // Debugging mode adds 0x40000 bytes to the main block; a total above 0xFFFFFF00 is refused.
  u64 qwMain = static_cast<u64>(pParam->dwBudgetBytes) + (bDebug ? kDebugExtraMain : 0);
  if (qwMain > 0xFFFFFF00u) {
    AlignedFree(pArena);
    return RT_S_FAIL;
  }
  pArena->dwMainSize = static_cast<u32>(qwMain);
  pArena->pbyMain = static_cast<u8*>(AlignedMalloc(pArena->dwMainSize, 16));
  if (bDebug) {
    pArena->ptTrack = static_cast<TArenaTrack*>(calloc(kTrackEntries, sizeof(TArenaTrack)));
  }
  pArena->pbySecond = static_cast<u8*>(AlignedMalloc(bDebug ? kSecondSizeDebug : kSecondSize, 128));
  // Any failed allocation is undone through ArenaDestroy, which accepts this zeroed, partly filled
  // record because null members are skipped by the frees.
  if (pArena->pbyMain == nullptr || pArena->pbySecond == nullptr || (bDebug && pArena->ptTrack == nullptr)) {
    ArenaDestroy(pArena);
    return RT_S_FAIL;
  }
  if (bDebug) {
    // In debugging mode the fill byte covers the first and last 1024 bytes of the second block.
    memset(pArena->pbySecond, kSecondFill, kGuardBytes);
    memset(pArena->pbySecond + kSecondGuardTail, kSecondFill, kGuardBytes);
  }
  *ppArena = pArena;
  return RT_S_OK;
}

void* ArenaAlloc(TMemArena* pArena, u32 dwSize, u32 dwAlign, u8 byFill, const char* pchFile, u32 dwLine) {
  if (pArena == nullptr || dwSize == 0) return nullptr;
  const bool bDebug = (pArena->dwMode & kArenaDebugMode) != 0;
  const u32 dwAlignUsed = dwAlign == 0 ? 1 : dwAlign;
  // Each allocation takes its size, plus two 1024-byte guards in debugging mode, plus dwAlign
  // bytes of slack for rounding the start; e.g. 100 bytes aligned to 16 takes 116 bytes, or 2164
  // with guards.
  const s64 qwTake = static_cast<s64>(dwSize) + (bDebug ? 2 * kGuardBytes : 0);
  const s64 qwFree = static_cast<s64>(pArena->dwMainSize) - static_cast<s64>(pArena->dwUsed);
  // The signed 64-bit test cannot wrap on large requests; when there is too little room the result
  // is null and dwUsed is left unchanged.
  if (qwFree < qwTake + dwAlign) return nullptr;
  // The start is the first multiple of the alignment at or after the first unused byte. In
  // debugging mode that address is the front guard, and the user block 1024 bytes later keeps any
  // power-of-two alignment up to 1024.
  uintptr_t start = reinterpret_cast<uintptr_t>(pArena->pbyMain) + pArena->dwUsed + dwAlignUsed - 1;
  start -= start % dwAlignUsed;
  u8* pbyBlock = reinterpret_cast<u8*>(start);
  pArena->dwUsed += static_cast<u32>(qwTake + dwAlign);
  if (!bDebug) return pbyBlock;

  u8* pbyUser = pbyBlock + kGuardBytes;
  memset(pbyBlock, byFill, kGuardBytes);
  memset(pbyUser + dwSize, byFill, kGuardBytes);
  // The block goes into the first free entry; entries are never cleared, so the table fills from
  // index 0 upward.
  for (u32 i = 0; i < kTrackEntries; ++i) {
    TArenaTrack& t = pArena->ptTrack[i];
    if (t.pbyBlock == nullptr) {
      t = TArenaTrack{pbyUser, dwSize, pchFile, dwLine, byFill};
      break;
    }
  }
  return pbyUser;
}

namespace {
// Prints the first byte of a guard that differs from the fill byte; returns
// whether one did. pbyGuard is the guard, nOffset its offset from the user
// block.
bool CheckGuard(const TArenaTrack& t, const u8* pbyGuard, int nOffset, const char* pchWhere) {
  // Reports only the first byte that differs from the fill, shows up to four bytes from there,
  // then stops.
  for (u32 i = 0; i < kGuardBytes; ++i) {
    if (pbyGuard[i] == t.byFill) continue;
    printf("[$videomanager]:   memory overflow-%s at \r\n\t[%s] line:%d!\r\n", pchWhere,
           t.pchFile != nullptr ? t.pchFile : "", t.dwLine);
    u32 adwBytes[4] = {0, 0, 0, 0};
    for (u32 k = 0; k < 4 && i + k < kGuardBytes; ++k) adwBytes[k] = pbyGuard[i + k];
    printf("                  [offset:%d] 0x%x 0x%x 0x%x 0x%x .... .... \r\n", nOffset + static_cast<int>(i),
           adwBytes[0], adwBytes[1], adwBytes[2], adwBytes[3]);
    return true;
  }
  return false;
}
}  // namespace

s32 ArenaDestroy(TMemArena* pArena) {
  if (pArena == nullptr) return RT_S_FAIL;
  // Entries fill from index 0 and are never cleared, so an empty entry 0 means nothing was tracked
  // and the report is skipped; every tracked block is listed, since blocks are never freed singly.
  if (pArena->ptTrack != nullptr && pArena->ptTrack[0].pbyBlock != nullptr) {
    printf("\r\n============= $videomanager: memory usage list =============\r\n");
    u32 dwEntries = 0;
    u64 qwTotal = 0;
    u32 dwOverflows = 0;
    for (u32 i = 0; i < kTrackEntries; ++i) {
      const TArenaTrack& t = pArena->ptTrack[i];
      if (t.pbyBlock == nullptr) continue;
      ++dwEntries;
      qwTotal += t.dwSize;
      printf(" %8d bytes, alloc at %s \tline:%d\r\n", t.dwSize, t.pchFile != nullptr ? t.pchFile : "", t.dwLine);
      // Checks the front guard (reported at negative offsets) and the tail guard (offsets from
      // dwSize) of each block; each damaged guard adds one to the overflow count.
      if (CheckGuard(t, t.pbyBlock - kGuardBytes, -static_cast<int>(kGuardBytes), "before")) ++dwOverflows;
      if (CheckGuard(t, t.pbyBlock + t.dwSize, static_cast<int>(t.dwSize), "after")) ++dwOverflows;
    }
    printf("===== $leaking: %d , $total %d bytes, $overflow:%d =====\r\n\r\n", dwEntries,
           static_cast<int>(qwTotal), dwOverflows);
    fflush(stdout);
  }
  AlignedFree(pArena->pbyMain);
  AlignedFree(pArena->pbySecond);
  free(pArena->ptTrack);
  AlignedFree(pArena);
  return RT_S_OK;
}
