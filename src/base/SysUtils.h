// Small system helpers shared by several subsystems: module directory,
// version test, dynamic loading with logging, free disk space, the CPU test
// for hardware H.264 encoding, and a bump-pointer memory arena with a
// guard-checking debugging mode (environment variable ZQX_VideoManage_MODE,
// bit 0).
#ifndef RT_BASE_SYSUTILS_H
#define RT_BASE_SYSUTILS_H

#include "recordtransfer/rt_types.h"

// Directory (with the trailing '/') of a module. hModule is an address
// inside the module; with a null hModule the loaded module whose file name
// starts with pszModuleName, and with both null the executable. Fails (0,
// logged) on a null or too small buffer (room for the terminator needed).
BOOL32 GetModulePath(char* pPath, u32 dwBufSize, const void* hModule, const char* pszModuleName);

// 1 on Windows XP or older; never here.
BOOL32 Sys_IsXpOrLower();

// dlopen with logging; null on failure.
void* Sys_DLL_Load(const char* pszDllName);
// dlsym with logging; null when missing.
void* Sys_DLL_GetProcAddress(void* hModule, const char* pszFuncName);

// Free bytes available to the caller on the file system holding pwcPath.
// Returns 0, or the system error code (logged).
u32 Sys_GetDiskFreeSpace(const wchar_t* pwcPath, u64* pqwFreeBytes);

// CPUID reading; tests replace it to simulate processors (null: the real one).
using CpuidSource = void (*)(u32 dwLeaf, u32 adwRegs[4]);
void Sys_SetCpuidSource(CpuidSource pfSource);

// 0 when the vendor string is "GenuineIntel", else 1.
u32 cpu_vendor();
// Whether hardware H.264 encoding may be tried on this processor.
BOOL32 IsSupportHwCodec();
// Micro-architecture name of a family-6 model number (extended bits
// included), and whether hardware encoding is tried on it.
const char* Sys_MicroArchName(u32 dwModel, BOOL32* pbHwCodec);

// ---- Memory arena ----
// Blocks are taken one after another from one main block sized by the
// budget; single blocks are never freed, the arena is destroyed as a whole.
struct TMemArena;

// Parameter record of ArenaCreate: only the sixth word is read.
struct TArenaParam {
  u32 adwReserved[5];
  u32 dwBudgetBytes;
};

// 0, or -1 when pParam or ppArena is null or memory is short.
s32 ArenaCreate(TMemArena** ppArena, const TArenaParam* pParam);
// A block of dwSize bytes aligned to dwAlign (a power of two; 0 acts as 1),
// or null when the budget is used up. In debugging mode the block gets
// 1024-byte guards filled with byFill and is listed with pchFile/dwLine in
// the destroy report.
void* ArenaAlloc(TMemArena* pArena, u32 dwSize, u32 dwAlign, u8 byFill, const char* pchFile, u32 dwLine);
// Releases everything; in debugging mode prints the block list and guard
// failures to standard output first. 0, or -1 for null.
s32 ArenaDestroy(TMemArena* pArena);

// Heap blocks with an alignment, released with AlignedFree (the distance to
// the real start is stored in the byte before the block). dwAlign <= 128.
void* AlignedMalloc(u32 dwSize, u32 dwAlign);
void AlignedFree(void* pBlock);

#endif  // RT_BASE_SYSUTILS_H
