// The codec library loader: loads the five codec plug-ins once, binds their
// entry points by name and keeps them in one table addressed by
// (library index, entry index). There is one loader per process
// (g_pcLoadDll); nothing is unloaded before the process ends.
#ifndef RT_BASE_LOADDLL_H
#define RT_BASE_LOADDLL_H

#include <string>

#include "recordtransfer/rt_types.h"

#define LOAD_DLL_COUNT 6

// Library indices.
enum : u8 {
  LOAD_DLL_NONE = 0,
  LOAD_DLL_HWCODEC = 1,   // HwCodecWrapper.so
  LOAD_DLL_ZQCODEC = 2,   // zqcodec.so
  LOAD_DLL_ZQIMG = 3,     // zqimg.so
  LOAD_DLL_AUDCODEC = 4,  // zqaudcodec.so
  LOAD_DLL_AUDPROC = 5,   // zqaudprocv2.so
};

// Entry indices per library, in table (look-up) order.
enum : u32 {
  HWENC_CreateInstance = 0,
  HWENC_DestoryInstance,
  HWENC_InitEncoder,
  HWENC_EncodeFrame,
  HWENC_CloseEncoder,
  HWENC_RequestIDR,
  HWENC_COUNT
};
enum : u32 {
  VU_EncoderGetVersion = 0,
  VU_EncoderOpen,
  VU_EncoderProcess,
  VU_EncoderClose,
  VU_EncoderSetParam,
  VU_EncoderGetStatus,
  VU_EncoderGetStatis,
  VU_EncoderDebug,
  VU_EncoderAnalyzeErrorCode,
  VU_DecoderGetVersion,
  VU_DecoderOpen,
  VU_DecoderProcess,
  VU_DecoderClose,
  VU_DecoderSetParam,
  VU_DecoderGetStatus,
  VU_DecoderGetStatis,
  VU_DecoderDebug,
  VU_DecoderAnalyzeErrorCode,
  VU_COUNT
};
enum : u32 {
  IMG_Open = 0,
  IMG_SetParam,
  IMG_Process,
  IMG_Debug,
  IMG_AnalyzeErrorCode,
  IMG_GetStatus,
  IMG_GetVersion,
  IMG_Close,
  IMG_COUNT
};
enum : u32 {
  AUDC_EncOpen = 0,
  AUDC_EncProcess,
  AUDC_EncGetStatus,
  AUDC_EncClose,
  AUDC_EncGetVersion,
  AUDC_EncSetParams,
  AUDC_DecOpen,
  AUDC_DecProcess,
  AUDC_DecGetStatus,
  AUDC_DecClose,
  AUDC_DecGetVersion,
  AUDC_DecSetParams,
  AUDC_COUNT
};
enum : u32 {
  AUDP_Open = 0,
  AUDP_SetParams,
  AUDP_Process,
  AUDP_GetStatus,
  AUDP_GetVersion,
  AUDP_Close,
  AUDP_COUNT
};

// Largest entry count of any library.
#define LOAD_DLL_MAX_ENTRIES 18

class CLoadDll {
 public:
  CLoadDll();
  CLoadDll(const CLoadDll&) = delete;
  CLoadDll& operator=(const CLoadDll&) = delete;

  // 1 when the library is loaded with all its entry points (or was loaded
  // before, or is the hardware wrapper on a system where it is skipped).
  BOOL32 LoadDll(u8 dwDllIndex);
  // 1 only if the library is loaded and every entry point was found.
  BOOL32 IsLoadedOK(u8 dwDllIndex);
  // LoadDll for indices 1 to 5; results ignored.
  void LoadAllDll();

  // The bound entry point, or null. Callers check IsLoadedOK first and cast
  // with Entry<PFN_...>().
  void* EntryPoint(u8 dwDllIndex, u32 dwEntry) const;
  template <typename Fn>
  Fn Entry(u8 dwDllIndex, u32 dwEntry) const {
    return reinterpret_cast<Fn>(EntryPoint(dwDllIndex, dwEntry));
  }

  // File name of a library ("zqcodec.so"); null for index 0 or out of range.
  static const char* DllName(u8 dwDllIndex);
  // Entry-point names of a library in table order; *pdwCount gets their number.
  static const char* const* EntryNames(u8 dwDllIndex, u32* pdwCount);

  // Directory the libraries are loaded from, ending in '/'. Empty (the
  // default) means the directory of the module that holds this code. A
  // library found in its "recordtransfer/" subdirectory (where they are
  // installed) is loaded from there, otherwise from the directory itself.
  void SetDllDirectory(const std::string& dir) { m_strDllDir = dir; }
  // Treat the system as one on which hardware encoding is never loaded.
  void SetSkipHwCodec(BOOL32 bSkip) { m_bSkipHw = bSkip; }
  // Installs an entry point by hand and marks the library usable once every
  // entry of it is set; lets tests put fakes behind the adapters.
  void SetEntryPoint(u8 dwDllIndex, u32 dwEntry, void* pfn);

 private:
  std::string LibraryDirectory() const;

  const char* m_apchDllName[LOAD_DLL_COUNT];
  BOOL32 m_bDllLoaded[LOAD_DLL_COUNT];
  BOOL32 m_bDllFuncLocated[LOAD_DLL_COUNT];
  void* m_hDll[LOAD_DLL_COUNT];
  void* m_apEntry[LOAD_DLL_COUNT][LOAD_DLL_MAX_ENTRIES];
  std::string m_strDllDir;
  BOOL32 m_bSkipHw = FALSE;
};

// The loader of the process; created during static initialisation.
extern CLoadDll* g_pcLoadDll;

#endif  // RT_BASE_LOADDLL_H
