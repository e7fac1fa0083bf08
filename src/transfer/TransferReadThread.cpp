#include "transfer/TransferReadThread.h"

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "record/OutputFileName.h"
#include "record/RecordLayout.h"

namespace {

constexpr u32 kFileHdrBytes = reclayout::kFileHdrBytes;
// While following, a line on how far behind the reading is, this often.
constexpr u32 kFollowLogEveryMs = 5000;

}  // namespace

bool CTransferReadThread::Open(const std::string& strFirstTmp, u32 dwMode, const TSetup& tSetup,
                               u32 dwMaxFrameBytes) {
  Close();
  m_strFirstTmp = strFirstTmp;
  m_strPiece = strFirstTmp;
  m_dwMode = dwMode;
  m_tSetup = tSetup;
  if (m_tSetup.bFollow) m_tSetup.bJoinPieces = true;
  if (m_tSetup.dwQuietLimitMs == 0) m_tSetup.dwQuietLimitMs = kDefaultQuietLimitMs;
  m_dwMaxFrameBytes = dwMaxFrameBytes;
  m_qwDoneBytes = 0;
  m_dwDamagedBefore = 0;
  m_qwDamagedBytesBefore = 0;
  m_dwOversizedBefore = 0;
  m_bOver = false;
  m_dwLastNewsMs = plat::TickCountMs();
  m_dwLastLogMs = m_dwLastNewsMs;
  m_bAnchored = false;
  m_bStampSeen = false;
  m_dwLatestStampMs = 0;
  m_dwPiece = 0;
  m_dwMissing = 0;
  m_dwBehindMs = 0;
  m_dwWorstBehindMs = 0;
  m_bCaughtUp = false;
  if (!m_cFrames.Open(strFirstTmp, kFileHdrBytes, dwMaxFrameBytes)) return false;
  m_cFrames.SetLive(m_tSetup.bFollow);
  return true;
}

void CTransferReadThread::Close() {
  m_cFrames.Close();
  m_cFrames.SetLive(false);
}

u64 CTransferReadThread::UnreadGrowth() const {
  const long long llNow = plat::FileSizeOfPath(m_strPiece);
  return llNow > static_cast<long long>(m_cFrames.FileSize()) ? static_cast<u64>(llNow) - m_cFrames.FileSize() : 0;
}

u32 CTransferReadThread::NextPieceAfter(u32 dwAfter) const {
  for (u32 k = dwAfter + 1; k <= kLastPiece; ++k) {
    if (plat::FileExists(outname::RecordPieceName(m_strFirstTmp, k))) return k;
  }
  return kLastPiece + 1;
}

bool CTransferReadThread::RecordingOver(u32 dwNowMs) {
  if (m_bOver) return true;
  if (m_bHostEnded) {
    LOG_INFO("[Rec][Status]The host ended the recording: the transfer reads what was written and ends.\n");
    m_bOver = true;
  } else if (plat::FileExists(outname::RecordOverMarkerName(m_strFirstTmp))) {
    LOG_INFO("[Rec][Status]The recorder closed the recording: the transfer reads what was written and ends.\n");
    m_bOver = true;
  } else if (dwNowMs - m_dwLastNewsMs >= m_tSetup.dwQuietLimitMs) {
    LOG_WARN("[Rec]Nothing was written to the recording for %u ms: the recorder is taken to have stopped, and the "
             "transfer ends with what was written.\n",
             dwNowMs - m_dwLastNewsMs);
    m_bOver = true;
  }
  return m_bOver;
}

CTransferReadThread::PieceOpen CTransferReadThread::OpenPiece(u32 dwPiece, u32 dwNowMs) {
  const std::string strPath = outname::RecordPieceName(m_strFirstTmp, dwPiece);
  const bool bLive = m_tSetup.bFollow && !m_bOver;
  u8 abyHdr[kFileHdrBytes];
  bool bRead = false;
  plat::FileHandle hFile = plat::FileOpen(strPath, plat::OpenMode::kRead);
  if (hFile != plat::kNoFile) {
    bRead = plat::FileRead(hFile, abyHdr, sizeof(abyHdr)) == static_cast<long long>(sizeof(abyHdr));
    plat::FileClose(hFile);
  }
  // A recorder opens the next piece, then writes its header.
  if (!bRead && bLive) return kNotYet;
  TMcFileHdr tHdr{};
  if (bRead) reclayout::UnpackFileHdr(abyHdr, &tHdr);
  if (!bRead || tHdr.dwVer != 1 || tHdr.dwSize != kFileHdrBytes || tHdr.dwMode != m_dwMode) {
    LOG_ERROR("[Rec]%s is not a piece of this recording (no header of a mode %u recording); it is passed over.\n",
              strPath.c_str(), m_dwMode);
    return kUnusable;
  }
  m_qwDoneBytes += m_cFrames.FileSize();
  m_dwDamagedBefore += m_cFrames.DamagedStretches();
  m_qwDamagedBytesBefore += m_cFrames.DamagedBytes();
  m_dwOversizedBefore += m_cFrames.OversizedFrames();
  if (!m_cFrames.Open(strPath, kFileHdrBytes, m_dwMaxFrameBytes)) return kUnusable;
  m_cFrames.SetLive(bLive);
  m_strPiece = strPath;
  m_dwPiece = dwPiece;
  m_dwLastNewsMs = dwNowMs;
  LOG_INFO("[Rec][Status]The recording goes on in %s.\n", strPath.c_str());
  return kOpened;
}

void CTransferReadThread::NoteFrame(u32 dwTimeStamp, u32 dwNowMs) {
  m_dwLastNewsMs = dwNowMs;
  m_bCaughtUp = false;
  if (!m_bStampSeen || static_cast<s32>(dwTimeStamp - m_dwLatestStampMs) > 0) m_dwLatestStampMs = dwTimeStamp;
  m_bStampSeen = true;
  if (!m_bAnchored) return;
  // Real time since the reading last caught up, less the recording time
  // read since: what the reading still has to make up.
  const s64 llBehind = static_cast<s64>(dwNowMs - m_dwAnchorWallMs) -
                       static_cast<s64>(static_cast<s32>(m_dwLatestStampMs - m_dwAnchorStampMs));
  const u32 dwBehind = llBehind > 0 ? static_cast<u32>(llBehind) : 0;
  m_dwBehindMs = dwBehind;
  if (dwBehind > m_dwWorstBehindMs) m_dwWorstBehindMs = dwBehind;
  if (dwNowMs - m_dwLastLogMs >= kFollowLogEveryMs) {
    m_dwLastLogMs = dwNowMs;
    LOG_INFO("[Rec][Statis]following the recording: piece %u, %u ms behind it (at worst %u ms).\n", m_dwPiece.load(),
             dwBehind, m_dwWorstBehindMs.load());
  }
}

void CTransferReadThread::NoteCaughtUp(u32 dwNowMs) {
  m_bCaughtUp = true;
  m_dwBehindMs = 0;
  if (!m_bStampSeen) return;
  m_bAnchored = true;
  m_dwAnchorWallMs = dwNowMs;
  m_dwAnchorStampMs = m_dwLatestStampMs;
}

CTransferReadThread::Result CTransferReadThread::Next(TMCFRAMEHDR* ptFrame) {
  for (;;) {
    const CRecordFrameReader::Result eRead = m_cFrames.Next(ptFrame);
    const u32 dwNowMs = plat::TickCountMs();
    if (eRead == CRecordFrameReader::kFrame) {
      if (m_tSetup.bFollow) NoteFrame(ptFrame->dwTimeStamp, dwNowMs);
      return kFrame;
    }
    if (eRead == CRecordFrameReader::kReadError) return kReadError;
    if (eRead == CRecordFrameReader::kPending) {
      // The written end of a piece being followed. Whether the recorder
      // has moved on is asked before looking for growth: it closes a piece
      // before it opens the next one or leaves its marker, so a piece seen
      // unchanged after that holds all it ever will.
      const bool bOver = RecordingOver(dwNowMs);
      const bool bMovedOn = NextPieceAfter(m_dwPiece) <= kLastPiece;
      if (m_cFrames.Refresh()) {
        m_dwLastNewsMs = dwNowMs;
        continue;
      }
      if (!bOver && !bMovedOn) {
        NoteCaughtUp(dwNowMs);
        return kWaiting;
      }
      // What is left of this piece is read as a finished file: a frame cut
      // off at its end is now damage or a recording cut short.
      m_cFrames.SetLive(false);
      continue;
    }
    // This piece has been read to its end.
    if (!m_tSetup.bJoinPieces) return eRead == CRecordFrameReader::kEnd ? kEnd : kCutShort;
    const u32 dwNext = NextPieceAfter(m_dwPiece);
    if (dwNext > kLastPiece) {
      if (m_tSetup.bFollow && !RecordingOver(dwNowMs)) {
        // A follower that found the piece finished because a later one
        // was there, which has gone since: wait for the recorder's word.
        NoteCaughtUp(dwNowMs);
        return kWaiting;
      }
      return eRead == CRecordFrameReader::kEnd ? kEnd : kCutShort;
    }
    if (eRead == CRecordFrameReader::kCutShort) {
      LOG_WARN("[Rec]%s ends inside a frame; the recording goes on in its next piece.\n", m_strPiece.c_str());
    }
    for (u32 k = m_dwPiece + 1; k < dwNext; ++k) {
      if ((m_dwMissing.load() & (1u << k)) != 0) continue;
      m_dwMissing |= 1u << k;
      LOG_ERROR("[Rec]Piece %u of the recording (%s) is missing: the transfer goes on with piece %u, and that part "
                "of the meeting is not in the MP4 file.\n",
                k, outname::RecordPieceName(m_strFirstTmp, k).c_str(), dwNext);
    }
    const PieceOpen eOpen = OpenPiece(dwNext, dwNowMs);
    if (eOpen == kNotYet) {
      NoteCaughtUp(dwNowMs);
      return kWaiting;
    }
    if (eOpen == kUnusable) {
      m_dwMissing |= 1u << dwNext;
      // Passed over: the search goes on after it.
      m_dwPiece = dwNext;
    }
  }
}
