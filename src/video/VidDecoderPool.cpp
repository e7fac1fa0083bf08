/*
 * Tracks which decoder serves which stream and which window. m_vecDecoders owns every decoder, and
 * each decoder is also listed in one of three sets: the spare deque, the idle map keyed by stream
 * port, or the working map keyed by port. m_mapStreamWindow records each working port's window.
 * StartStream takes the idle decoder that last served the port, then a spare, then a new one up to
 * VID_MAX_DECODERS. FollowStreamToWindow re-points a working decoder when its window changes, and
 * IdleAll moves every working decoder to idle.
 */
#include "video/VidDecoderPool.h"

#include <algorithm>
#include <new>

#include "base/CodecWrapperLog.h"
#include "recordtransfer/rt_results.h"

CVidDecoderPool::CVidDecoderPool(CVidWindowPools* pcPools, std::atomic<BOOL32>* pbAbort)
    : m_pcPools(pcPools), m_pbAbort(pbAbort) {}

void CVidDecoderPool::Clear() {
  // The sets holding raw pointers are emptied before the owning vector destroys the decoders, so
  // no set is left pointing at a deleted decoder.
  m_dqSpareDecoders.clear();
  m_mapIdleDecoders.clear();
  m_mapWorkingDecoders.clear();
  m_mapStreamWindow.clear();
  m_vecDecoders.clear();  // stops and joins each decoder
  m_dwVidDecoderNum = 0;
}

CVidDecoder* CVidDecoderPool::Working(u32 dwPort) {
  auto it = m_mapWorkingDecoders.find(dwPort);
  return it == m_mapWorkingDecoders.end() ? nullptr : it->second;
}

u32 CVidDecoderPool::CreateDecoder(u32 dwIndex, BOOL32 bForPort, u32 dwPort, CVidDecoder** ppcDec) {
  *ppcDec = nullptr;
  // nothrow turns an allocation failure into RT_ERR_NO_OBJECT instead of an exception.
  std::unique_ptr<CVidDecoder> pcDec(new (std::nothrow) CVidDecoder);
  if (!pcDec) {
    LOG_ERROR("[quit]>>> pcVidDecTemp is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  // The abort flag and progress are handed over before InitialVidDecoder starts the decoder's
  // thread.
  pcDec->SetAbortFlag(m_pbAbort);
  pcDec->SetProgress(m_pcProgress);
  // On failure the unique_ptr deletes the decoder and the count stays unchanged.
  if (pcDec->InitialVidDecoder(dwIndex) != RT_OK) {
    if (bForPort) {
      LOG_ERROR("[Rec]AddOneStream failed. InitialVidDecoder failed. dwVidDecIndex = %d, m_dwVidDecoderNum = %d\n",
                dwPort, m_dwVidDecoderNum);
    } else {
      LOG_ERROR("[Rec]AddOneStream failed. InitialVidDecoder failed. m_dwVidDecoderNum = %d\n", m_dwVidDecoderNum);
    }
    return RT_ERR_GENERIC;
  }
  ++m_dwVidDecoderNum;
  if (bForPort) {
    LOG_INFO("[Rec][Status]InitialVidDecoder succeed. dwVidDecIndex = %d, m_dwVidDecoderNum = %d\n", dwPort,
             m_dwVidDecoderNum);
  } else {
    LOG_INFO("[Rec][Status]InitialVidDecoder succeed. m_dwVidDecoderNum = %d\n", m_dwVidDecoderNum);
  }
  *ppcDec = pcDec.get();
  m_vecDecoders.push_back(std::move(pcDec));
  return RT_OK;
}

u32 CVidDecoderPool::EnsureDecoders(u32 dwCount) {
  // Decoders in every set are counted. With 2 working, 1 idle and 0 spare, a call with dwCount 5
  // creates 2 spares.
  u32 dwHave = static_cast<u32>(m_mapWorkingDecoders.size() + m_mapIdleDecoders.size() + m_dqSpareDecoders.size());
  while (dwHave < dwCount) {
    if (m_dwVidDecoderNum >= VID_MAX_DECODERS) {
      LOG_ERROR("[Rec]AddOneStream failed. DecoderNum reaches the max. m_dwVidDecoderNum = %d\n", m_dwVidDecoderNum);
      return RT_ERR_GENERIC;
    }
    CVidDecoder* pcDec = nullptr;
    // A spare is created with index 255 and no port, so its log lines omit the port.
    const u32 r = CreateDecoder(255, FALSE, 0, &pcDec);
    if (r != RT_OK) return r;
    m_dqSpareDecoders.push_back(pcDec);
    ++dwHave;
  }
  return RT_OK;
}

u32 CVidDecoderPool::StartStream(u32 dwPort, u32 dwWindow, BOOL32* pbRedirected) {
  // A port can have only one working decoder at a time.
  if (m_mapWorkingDecoders.count(dwPort) != 0) {
    LOG_ERROR("[Rec]AddOneStream failed. Decoder is working now. dwVidDecIndex = %d\n", dwPort);
    return RT_ERR_GENERIC;
  }
  CVidPictureQueue* pcPool = m_pcPools->Get(dwWindow);
  if (pcPool == nullptr) {
    LOG_ERROR("[Rec]AddOneStream failed. Current m_mapVidDecOutList does not have dwVidDecOutDataIndex = %d\n",
              dwWindow);
    return RT_ERR_GENERIC;
  }
  CVidDecoder* pcDec = nullptr;
  // Idle decoders are keyed by the port they decoded last, so a returning stream gets the same
  // decoder back.
  auto itIdle = m_mapIdleDecoders.find(dwPort);
  if (itIdle != m_mapIdleDecoders.end()) {
    pcDec = itIdle->second;
    m_mapIdleDecoders.erase(itIdle);
  } else if (!m_dqSpareDecoders.empty()) {
    pcDec = m_dqSpareDecoders.front();
    m_dqSpareDecoders.pop_front();
  } else {
    if (m_dwVidDecoderNum >= VID_MAX_DECODERS) {
      LOG_ERROR("[Rec]AddOneStream failed. DecoderNum reaches the max. dwVidDecIndex = %d, m_dwVidDecoderNum = %d\n",
                dwPort, m_dwVidDecoderNum);
      return RT_ERR_GENERIC;
    }
    // A new decoder's index is the creation count so far: with 3 created, the new one gets 3.
    const u32 r = CreateDecoder(m_dwVidDecoderNum, TRUE, dwPort, &pcDec);
    if (r != RT_OK) return r;
  }
  if (pcDec->SetNextMode(pcPool, dwPort, emDecStatus_Decoding, TRUE) != RT_OK) {
    LOG_ERROR("[Rec]AddOneStream failed. SetVidDataList() failed. dwVidDecIndex = %d\n", dwPort);
    // At this point the decoder is in none of the three sets, because it was taken out of idle or
    // spare or has just been created. Removing it from the owner vector destroys it.
    m_vecDecoders.erase(std::remove_if(m_vecDecoders.begin(), m_vecDecoders.end(),
                                       [pcDec](const std::unique_ptr<CVidDecoder>& p) { return p.get() == pcDec; }),
                        m_vecDecoders.end());
    return RT_ERR_GENERIC;
  }
  m_mapWorkingDecoders[dwPort] = pcDec;
  m_mapStreamWindow[dwPort] = dwWindow;
  *pbRedirected = TRUE;
  return RT_OK;
}

u32 CVidDecoderPool::FollowStreamToWindow(u32 dwPort, u32 dwWindow, BOOL32* pbRedirected) {
  auto itDec = m_mapWorkingDecoders.find(dwPort);
  auto itWin = m_mapStreamWindow.find(dwPort);
  // Both maps must list the port. When the window is unchanged, nothing happens and *pbRedirected
  // is left as the caller set it.
  if (itDec == m_mapWorkingDecoders.end() || itWin == m_mapStreamWindow.end()) {
    LOG_ERROR("[Rec]The decoder is not working now. dwVidDecIndex = %d\n", dwPort);
    return RT_ERR_GENERIC;
  }
  if (itWin->second != dwWindow) {
    CVidPictureQueue* pcPool = m_pcPools->Get(dwWindow);
    if (pcPool == nullptr) {
      LOG_ERROR("[Rec]CheckStreamDataList failed. Current m_mapVidDecOutList does not have dwVidDecOutDataIndex = %d\n",
                dwWindow);
      return RT_ERR_GENERIC;
    }
    if (itDec->second->SetNextMode(pcPool, dwPort, emDecStatus_Decoding, TRUE) != RT_OK) {
      LOG_ERROR("[Rec]CheckStreamDataList failed. SetVidDataList() failed. dwVidDecIndex = %d\n", dwPort);
      return RT_ERR_GENERIC;
    }
    // The new window is recorded only after SetNextMode succeeds, so a failure keeps the old
    // window and a later call tries again.
    itWin->second = dwWindow;
    *pbRedirected = TRUE;
  }
  return RT_OK;
}

u32 CVidDecoderPool::IdleAll() {
  u32 dwRet = RT_OK;
  for (auto& kv : m_mapWorkingDecoders) {
    kv.second->SetNextMode(nullptr, 0, emDecStatus_Idle, FALSE);
    // If a decoder is already idle under this port, that entry is not overwritten; the working
    // decoder goes to the spare deque so it stays reachable.
    if (m_mapIdleDecoders.count(kv.first) != 0) {
      LOG_ERROR("IdleVidDecoder failed.\n");
      m_dqSpareDecoders.push_back(kv.second);  // kept, not lost
      dwRet = RT_ERR_GENERIC;
      continue;
    }
    m_mapIdleDecoders[kv.first] = kv.second;
  }
  // Working entries are cleared only after the loop; m_mapStreamWindow is left as it is.
  m_mapWorkingDecoders.clear();
  return dwRet;
}
