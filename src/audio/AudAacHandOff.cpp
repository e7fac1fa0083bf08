#include "audio/AudAacHandOff.h"

#include <utility>

#include "base/CodecWrapperLog.h"

namespace {
// How long one wait for room lasts before the stop is looked at again; an
// abort of the link ends it at once.
constexpr u32 kLinkWaitMs = 50;
}  // namespace

CAudAacHandOff::CAudAacHandOff(std::function<BOOL32()> fnStopWait) : m_fnStopWait(std::move(fnStopWait)) {}

LinkStatus CAudAacHandOff::Push(TLinkItem&& tItem) {
  LinkStatus eStatus;
  while ((eStatus = m_pcLink->Push(std::move(tItem), kLinkWaitMs)) == LinkStatus::kTimedOut) {
    if (m_fnStopWait()) break;
  }
  return eStatus;
}

void CAudAacHandOff::HandOff(u8* pbyAac, u32 dwLen, u32 dwEncodedMs, u32 dwFrameMs) {
  if (m_pcLink == nullptr) return;
  ++m_dwHandedCnt;
  TLinkItem tItem;
  tItem.tBuffer.abyData.assign(pbyAac, pbyAac + dwLen);
  tItem.tBuffer.nPtsMs = static_cast<s64>(dwEncodedMs) - dwFrameMs;
  tItem.tBuffer.bKey = true;
  const LinkStatus eStatus = Push(std::move(tItem));
  if (eStatus != LinkStatus::kOk) LOG_ERROR("[Rec]An AAC frame was lost: the out link %s.\n", LinkStatusName(eStatus));
}

bool CAudAacHandOff::EndOfStream() {
  if (m_pcLink == nullptr) return false;
  TLinkItem tItem;
  tItem.eKind = LinkItemKind::kEndOfStream;
  return Push(std::move(tItem)) == LinkStatus::kOk;
}
