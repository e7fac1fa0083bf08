/*
 * Implements the PCM converter on an external audio processing library, reached through the global
 * loader's entry points. SetParam opens a library handle for a format and reopens it only when a
 * format field changes. ProcessAudioPcm converts one frame at the current volume index and hands
 * its input and output to the dump savers, and Close releases the handle. A recursive mutex
 * serialises the handle and volume between these calls; SetSavePcm and CalAudioPower run without
 * it. Library error codes are logged with names taken from a table.
 */
#include "audio/ZovPcmResampler.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/CodecWrapperLog.h"
#include "base/LoadDll.h"
#include "base/StageResults.h"

namespace {

// Indexed by library code minus ZQAUDPROC_ERR_BASE, so the order of these names must follow the
// library's numbering.
const char* const kZovProcErrNames[] = {
    "ERR_AUDPROCESS_MOD",
    "ERR_AUDPROC_PARAM_POINTER_NULL",
    "ERR_AUDPROC_MEM_INIT",
    "ERR_AUDPROC_SLOWMEM_LACK",
    "ERR_AUDPROC_TAP_TIME",
    "ERR_AUDPROC_IN_BIT_WIDTH",
    "ERR_AUDPROC_IN_CHANNEL",
    "ERR_AUDPROC_IN_SAMPLE_RATE",
    "ERR_AUDPROC_OUT_BIT_WIDTH",
    "ERR_AUDPROC_OUT_CHANNEL",
    "ERR_AUDPROC_OUT_SAMPLE_RATE",
    "ERR_AUDPROC_NO_SURPORT_INIT",
    "ERR_AUDPROC_NO_SURPORT_PROC",
    "ERR_AUDPROC_NO_MODE",
    "ERR_AUDPROC_PROC_PARA_NULL",
    "ERR_AUDPROC_PROC_INOUT_BUF_NULL",
    "ERR_AUDPROC_NO_PROCESS",
    "ERR_AUDPROC_STATUS_NULL",
    "ERR_AUDPROC_VER_BUF_SMALL",
    "ERR_AUDPROC_CLOSE",
    "ERR_AUDPROC_BIT_WIDTH",
    "ERR_AUDPROC_CHANNEL",
    "ERR_AUDPROC_INIT_HANDLE_NULL",
    "ERR_AUDPROC_SLOWMEM",
    "ERR_AUDPROC_BITWIDTH_CHAN_ATTRIB",
    "ERR_AUDPROC_BITWIDTH_CHAN_MODE",
    "ERR_AUDPROC_INIT_CLOSE",
    "ERR_AUDPROC_PROC_HANDLE_NULL",
    "ERR_AUDPROC_CLOSE_RESMPLE",
    "ERR_AUDPSPLIT_INPUTBUF_SMALL",
    "ERR_AUDPSPLIT_INFRAMESIZE",
    "ERR_AUDPROC_AVG_POW_TAUDPOWERSTAT_NULL",
    "ERR_AUDPROC_AVG_POW_MODE_CHECK",
    "ERR_SPHEXICT_OPEN_FAIL",
    "ERR_AUDPROC_SPH_EXCIT_TAUDSPHEXCIT_NULL",
    "ERR_AUDPROC_SPH_EXCIT_MODE_CHECK",
    "ERR_SPHEXICT_CLOSE_FAIL",
    "ERR_AUDPROC_INVALID_VOLUME_INDEX",
    "ERR_AUDPROC_INFRAMESIZE",
};
constexpr u32 kZovProcErrCount = sizeof(kZovProcErrNames) / sizeof(kZovProcErrNames[0]);

// Checked at the start of every library call. ProcEntry dereferences the loader without checking,
// so it is reached only after this test passes.
bool AudProcBound() { return g_pcLoadDll != nullptr && g_pcLoadDll->IsLoadedOK(LOAD_DLL_AUDPROC); }

template <typename Fn>
Fn ProcEntry(u32 dwEntry) {
  return g_pcLoadDll->Entry<Fn>(LOAD_DLL_AUDPROC, dwEntry);
}

// The words that decide whether the converter must be re-opened.
bool SameFormat(const TAudResampParam& a, const TAudResampParam& b) {
  // Only the format fields take part: a new pchName or dwOutLen alone never reopens the handle.
  return a.dwInSampleRate == b.dwInSampleRate && a.dwInChannel == b.dwInChannel &&
         a.dwInBytesPerSample == b.dwInBytesPerSample && a.dwOutSampleRate == b.dwOutSampleRate &&
         a.dwOutChannel == b.dwOutChannel && a.dwOutBytesPerSample == b.dwOutBytesPerSample &&
         a.dwFrameSize == b.dwFrameSize;
}

}  // namespace

const char* GetZovProcErrName(u32 dwErr) {
  // The lower bound is tested before subtracting, so the unsigned difference cannot wrap.
  // ZQAUDPROC_ERR_BASE + 2 names ERR_AUDPROC_MEM_INIT.
  if (dwErr < ZQAUDPROC_ERR_BASE || dwErr - ZQAUDPROC_ERR_BASE >= kZovProcErrCount) {
    return "ERR_OTHERS";
  }
  return kZovProcErrNames[dwErr - ZQAUDPROC_ERR_BASE];
}

void PrintZovProcErr(u32 dwErr, const char* pchFunc) {
  // Zero is success, so nothing is logged.
  if (dwErr == 0) {
    return;
  }
  LOG_ERROR("func %s ret %d :%s\n", pchFunc != nullptr ? pchFunc : "UnKnownFunc", dwErr, GetZovProcErrName(dwErr));
}

CAudioPcmResampler* CreateAudioPcmResampler() { return new (std::nothrow) CZovPcmResampler(); }

CZovPcmResampler::CZovPcmResampler() = default;

CZovPcmResampler::~CZovPcmResampler() { Close(); }

void CZovPcmResampler::LogVersion() {
  char achVer[260];
  std::memset(achVer, 0, sizeof(achVer));
  s32 nLen = 0;
  ProcEntry<PFAudProcGetVersion>(AUDP_GetVersion)(achVer, sizeof(achVer), &nLen);
  // Forces a terminator even when the library fills all 260 bytes.
  achVer[sizeof(achVer) - 1] = '\0';
  LOG_ERROR("%s\n", achVer);
}

u16 CZovPcmResampler::SetParam(const TAudResampParam* ptParam) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!AudProcBound()) {
    LOG_ERROR("Load \"zqaudproc.dll\" API failed.\n");
    return RT_RESAMP_ERR_NOT_LOADED;
  }
  if (ptParam == nullptr) {
    LOG_ERROR("Input param is invalid!:ptParam=NULL\n");
    return RT_RESAMP_ERR_PARAM;
  }
  // Returns early without storing *ptParam, so m_tParam keeps the name and output length of the
  // last real open.
  if (m_hProc != nullptr && SameFormat(*ptParam, m_tParam)) {
    return RT_OK;
  }
  // The old handle is closed before the new open. If that open fails, m_hProc stays null and
  // ProcessAudioPcm passes frames through as RT_OK without output.
  if (m_hProc != nullptr) {
    ProcEntry<PFAudProcClose>(AUDP_Close)(m_hProc);
    m_hProc = nullptr;
  }

  TAudProcOpenParam tOpen{};
  // A value of 4 bytes per sample means 32 bits; every other value is opened as 16 bits.
  tOpen.dwInBits = ptParam->dwInBytesPerSample == 4 ? 32 : 16;
  // For 16-bit stereo with 1024 samples per channel: 2 * 1024 * 2 = 4096 bytes.
  tOpen.dwInFrameBytes = tOpen.dwInBits / 8 * ptParam->dwFrameSize * ptParam->dwInChannel;
  tOpen.dwInSampleRate = ptParam->dwInSampleRate;
  tOpen.dwInChannels = ptParam->dwInChannel;
  tOpen.dwOutSampleRate = ptParam->dwOutSampleRate;
  tOpen.dwOutBits = ptParam->dwOutBytesPerSample == 4 ? 32 : 16;
  tOpen.dwOutChannels = ptParam->dwOutChannel;
  u32 dwFlags = 0;
  ZqAudHandle hProc = nullptr;
  const u32 dwErr = ProcEntry<PFAudProcOpen>(AUDP_Open)(&hProc, &tOpen, &dwFlags);
  // Both a zero code and a non-null handle are needed; only then is the format recorded.
  if (dwErr == 0 && hProc != nullptr) {
    m_hProc = hProc;
    m_tParam = *ptParam;
    return RT_OK;
  }

  // On failure, every parameter is logged under the caller's name, followed by the library version
  // and the named error code.
  const char* pchName = ptParam->pchName != nullptr ? ptParam->pchName : "";
  LOG_ERROR("=================== %s 重采样参数：\n", pchName);
  LOG_ERROR("tAudResampParam.dwInBytesPerSample=%d\n", ptParam->dwInBytesPerSample);
  LOG_ERROR("tAudResampParam.dwInChannel=%d\n", ptParam->dwInChannel);
  LOG_ERROR("tAudResampParam.dwInSampleRate=%d\n", ptParam->dwInSampleRate);
  LOG_ERROR("tAudResampParam.dwOutBytesPerSample=%d\n", ptParam->dwOutBytesPerSample);
  LOG_ERROR("tAudResampParam.dwOutChannel=%d\n", ptParam->dwOutChannel);
  LOG_ERROR("tAudResampParam.dwOutSampleRate=%d\n", ptParam->dwOutSampleRate);
  LOG_ERROR("tAudResampParam.dwFrameSize=%d\n", ptParam->dwFrameSize);
  LogVersion();
  LOG_ERROR("g_pcDll->m_pAudProc_Open() failed. Err:%d\n", dwErr);
  PrintZovProcErr(dwErr, "g_pZovProcOpen");
  return RT_RESAMP_ERR_PARAM;
}

u16 CZovPcmResampler::ProcessAudioPcm(const u8* pInPcm, u32 dwInLen, u8* pOutPcm, u32* pdwOutLen) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!AudProcBound()) {
    LOG_ERROR("Load \"zqaudproc.dll\" API failed.\n");
    return RT_RESAMP_ERR_NOT_LOADED;
  }
  if (pInPcm == nullptr || pOutPcm == nullptr || pdwOutLen == nullptr) {
    LOG_ERROR("Input param is invalid!:pInPcm=0x%p, pOutPcm=0x%p\n", static_cast<const void*>(pInPcm),
              static_cast<void*>(pOutPcm));
    return RT_RESAMP_ERR_PARAM;
  }
  // Without an open handle, the result is RT_OK and *pdwOutLen is left unwritten.
  if (m_hProc == nullptr) {
    return RT_OK;
  }
  if (dwInLen == 0) {
    // Nothing to convert; the library would read a whole frame from the input.
    *pdwOutLen = 0;
    return RT_OK;
  }
  // The input is dumped before conversion; the output is dumped only when conversion succeeds.
  SavePcm(TRUE, pInPcm, dwInLen);
  TAudProcInput tIn{};
  tIn.pbyIn = pInPcm;
  tIn.pbyOut = pOutPcm;
  tIn.dwInLen = dwInLen;
  tIn.dwOutCapacity = 0;
  tIn.dwVolumeScale = ZOV_VOLUME_INDEX_UNITY;
  tIn.dwVolumeIndex = m_byVolumeIndex;
  TAudProcOutput tOut{};
  const u32 dwErr = ProcEntry<PFAudProcess>(AUDP_Process)(m_hProc, &tIn, &tOut);
  *pdwOutLen = tOut.dwOutLen;
  if (dwErr != 0) {
    LogVersion();
    LOG_ERROR("g_pcDll->m_pAudProc_Process() failed. err=%d\n", dwErr);
    PrintZovProcErr(dwErr, "g_pZovProcess");
    return RT_RESAMP_ERR_PROCESS;
  }
  SavePcm(FALSE, pOutPcm, *pdwOutLen);
  return RT_OK;
}

u16 CZovPcmResampler::Close() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The handle is cleared even if the library is no longer bound. A second call finds it null and
  // only returns RT_OK.
  if (m_hProc != nullptr && AudProcBound()) {
    ProcEntry<PFAudProcClose>(AUDP_Close)(m_hProc);
  }
  m_hProc = nullptr;
  return RT_OK;
}

u16 CZovPcmResampler::SetSavePcm(u32 dwInFrames, u32 dwOutFrames, BOOL32 bSave) {
  if (!bSave) {
    CloseSavers();
    return RT_OK;
  }
  // File names come from the stored parameters, so arm after SetParam. Name "decpost_" at 48000
  // Hz, 16-bit stereo gives "decpost__48k16bitS_ResampIn.pcm".
  const char* pchName = m_tParam.pchName != nullptr ? m_tParam.pchName : "";
  char achFile[256];
  std::snprintf(achFile, sizeof(achFile), "%s_%dk%dbit%c_ResampIn.pcm", pchName, m_tParam.dwInSampleRate / 1000,
                m_tParam.dwInBytesPerSample * 8, m_tParam.dwInChannel == 1 ? 'M' : 'S');
  ArmSaver(TRUE, achFile, dwInFrames);
  std::snprintf(achFile, sizeof(achFile), "%s_%dk%dbit%c_ResampOut.pcm", pchName, m_tParam.dwOutSampleRate / 1000,
                m_tParam.dwOutBytesPerSample * 8, m_tParam.dwOutChannel == 1 ? 'M' : 'S');
  ArmSaver(FALSE, achFile, dwOutFrames);
  return RT_OK;
}

u16 CZovPcmResampler::SetVolume(u8 byVolume) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_byVolume = byVolume;
  u32 dwIndex;
  // 128 is unity. Above it, each 8 steps raise the index one step over unity, up to the maximum:
  // 200 gives unity + 9 before the cap. Below 128 the index is byVolume / 8, so 64 gives 8.
  if (byVolume >= 128) {
    m_byVolume = static_cast<u8>(byVolume - 128);
    dwIndex = m_byVolume / 8 + ZOV_VOLUME_INDEX_UNITY;
    if (dwIndex > ZOV_VOLUME_INDEX_MAX) {
      dwIndex = ZOV_VOLUME_INDEX_MAX;
    }
  } else {
    dwIndex = byVolume / 8;
  }
  m_byVolumeIndex = static_cast<u8>(dwIndex);
  return RT_OK;
}

s32 CZovPcmResampler::CalAudioPower(const s16* pInPcm, u8 byBytesPerSample, u8 byChannel, u32 dwSampleNum) {
  if (pInPcm == nullptr || byBytesPerSample == 0 || byChannel == 0 || dwSampleNum == 0) {
    LOG_ERROR("Input param is error. pInPcm=0x%p, byBytesperSample=%d, byChannel=%d, dwSampleNum=%d\n",
              static_cast<const void*>(pInPcm), byBytesPerSample, byChannel, dwSampleNum);
    return 0;
  }
  double dEnergy = 0.0;
  if (byBytesPerSample == 1) {
    const u8* pby = reinterpret_cast<const u8*>(pInPcm);
    for (u32 i = 0; i < dwSampleNum; ++i) {
      dEnergy += static_cast<double>(pby[i]) * pby[i];
    }
  } else if (byBytesPerSample == 2) {
    for (u32 i = 0; i < dwSampleNum; ++i) {
      // Reads every byChannel-th sample, so only the first channel counts and dwSampleNum is per
      // channel.
      const double d = pInPcm[static_cast<size_t>(i) * byChannel];
      dEnergy += d * d;
    }
  } else {
    dEnergy = 1.0;
  }
  // Energy is normalised to full scale per sample. A constant 3277 gives about 0.01, which is -20
  // dB, returned as 20. Silence gives -127, returned as 127.
  dEnergy /= static_cast<double>(dwSampleNum) * 32768.0 * 32768.0;
  double dLevel = dEnergy > 0.0 ? 10.0 * std::log10(dEnergy) : -127.0;
  if (dLevel < -127.0) dLevel = -127.0;
  if (dLevel > 0.0) dLevel = 0.0;
  // Negated and rounded so the result reads as dB below full scale, from 0 to 127.
  return static_cast<s32>(-dLevel + 0.5);
}
