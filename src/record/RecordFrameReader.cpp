#include "record/RecordFrameReader.h"

#include <cstring>
#include <new>

#include "base/CodecWrapperLog.h"
#include "record/RecordLayout.h"

namespace {

constexpr u32 kHdrBytes = reclayout::kFrameHdrBytes;
// The two words every frame header begins with: version 1, size 108.
constexpr u32 kLeadBytes = 8;
// Offsets of the words checked (TMCFRAMEHDR on disk).
constexpr u32 kVerAt = 0;
constexpr u32 kSizeAt = 4;
constexpr u32 kDataLenAt = 44;
// The recorder refuses payloads with the top bit set.
constexpr u32 kMaxRecordedPayload = 0x7FFFFFFFu;
// The search for the next frame reads this much at a time.
constexpr u32 kScanChunk = 64 * 1024;

bool LeadWordsValid(const u8* pby) {
  return reclayout::GetLe32(pby + kVerAt) == 1 && reclayout::GetLe32(pby + kSizeAt) == kHdrBytes;
}

}  // namespace

CRecordFrameReader::~CRecordFrameReader() { Close(); }

bool CRecordFrameReader::Open(const std::string& strPathUtf8, u64 qwStartOffset, u32 dwMaxFrameBytes) {
  Close();
  m_hFile = plat::FileOpen(strPathUtf8, plat::OpenMode::kRead);
  if (m_hFile == plat::kNoFile) {
    LOG_ERROR("[Rec]Cannot open %s to read its frames.\n", strPathUtf8.c_str());
    return false;
  }
  const long long llSize = plat::FileSize(m_hFile);
  m_qwFileSize = llSize > 0 ? static_cast<u64>(llSize) : 0;
  m_qwPos = qwStartOffset;
  m_dwMaxFrameBytes = dwMaxFrameBytes;
  m_bReadFailed = false;
  m_dwDamaged = 0;
  m_qwDamagedBytes = 0;
  m_dwOversized = 0;
  return true;
}

bool CRecordFrameReader::Refresh() {
  if (m_hFile == plat::kNoFile) return false;
  const long long llSize = plat::FileSize(m_hFile);
  if (llSize <= 0 || static_cast<u64>(llSize) <= m_qwFileSize) return false;
  m_qwFileSize = static_cast<u64>(llSize);
  return true;
}

void CRecordFrameReader::Close() {
  if (m_hFile != plat::kNoFile) plat::FileClose(m_hFile);
  m_hFile = plat::kNoFile;
  std::vector<u8>().swap(m_vecPayload);
}

bool CRecordFrameReader::HeaderWordsValid(const u8* pbyHdr, u64 qwRoom) {
  if (!LeadWordsValid(pbyHdr)) return false;
  const u32 dwLen = reclayout::GetLe32(pbyHdr + kDataLenAt);
  return dwLen != 0 && dwLen <= kMaxRecordedPayload && kHdrBytes + static_cast<u64>(dwLen) <= qwRoom;
}

bool CRecordFrameReader::ReadAt(u64 qwOffset, void* pvBuf, u32 dwLen) {
  if (plat::FileSeek(m_hFile, static_cast<long long>(qwOffset), 0) < 0) {
    m_bReadFailed = true;
    return false;
  }
  u8* pby = static_cast<u8*>(pvBuf);
  u32 dwDone = 0;
  while (dwDone < dwLen) {
    const long long n = plat::FileRead(m_hFile, pby + dwDone, dwLen - dwDone);
    if (n < 0) {
      m_bReadFailed = true;
      return false;
    }
    if (n == 0) return false;
    dwDone += static_cast<u32>(n);
  }
  return true;
}

CRecordFrameReader::Fit CRecordFrameReader::FrameAt(u64 qwOffset, TMCFRAMEHDR* ptFrame) {
  if (qwOffset + kHdrBytes > m_qwFileSize) return kNoHeader;
  u8 abyHdr[kHdrBytes];
  if (!ReadAt(qwOffset, abyHdr, kHdrBytes)) return kNoHeader;
  if (!HeaderWordsValid(abyHdr, m_qwFileSize - qwOffset)) return kNoHeader;
  reclayout::UnpackFrameHdr(abyHdr, ptFrame);
  const u64 qwNext = qwOffset + kHdrBytes + ptFrame->dwDataLen;
  // The next frame follows: its leading words, or the end of the file (a
  // file cut inside them cannot tell, and counts as following).
  if (qwNext + kLeadBytes <= m_qwFileSize) {
    u8 abyLead[kLeadBytes];
    if (!ReadAt(qwNext, abyLead, kLeadBytes) || !LeadWordsValid(abyLead)) return kNoFollower;
  }
  return kWhole;
}

u64 CRecordFrameReader::FindNextFrame(u64 qwFrom) {
  std::vector<u8> vecChunk(kScanChunk + kLeadBytes);
  TMCFRAMEHDR tFrame;
  for (u64 qwBase = qwFrom; qwBase + kHdrBytes <= m_qwFileSize; qwBase += kScanChunk) {
    const u64 qwLeft = m_qwFileSize - qwBase;
    const u32 dwLen = static_cast<u32>(qwLeft < vecChunk.size() ? qwLeft : vecChunk.size());
    if (!ReadAt(qwBase, vecChunk.data(), dwLen)) return m_qwFileSize;
    for (u32 i = 0; i < kScanChunk && i + kLeadBytes <= dwLen; ++i) {
      if (vecChunk[i] != 1 || !LeadWordsValid(&vecChunk[i])) continue;
      if (FrameAt(qwBase + i, &tFrame) == kWhole) return qwBase + i;
      if (m_bReadFailed) return m_qwFileSize;
    }
  }
  return m_qwFileSize;
}

CRecordFrameReader::Result CRecordFrameReader::Next(TMCFRAMEHDR* ptFrame) {
  if (m_hFile == plat::kNoFile) return kReadError;
  for (;;) {
    if (m_qwPos >= m_qwFileSize) return m_bLive ? kPending : kEnd;
    TMCFRAMEHDR tFrame{};
    const Fit eFit = FrameAt(m_qwPos, &tFrame);
    if (m_bReadFailed) {
      LOG_ERROR("[Rec]The record file cannot be read at byte %llu.\n", static_cast<unsigned long long>(m_qwPos));
      return kReadError;
    }
    if (eFit != kWhole) {
      const u64 qwFound = FindNextFrame(m_qwPos + 1);
      if (m_bReadFailed) return kReadError;
      const u64 qwClaimedEnd = m_qwPos + kHdrBytes + tFrame.dwDataLen;
      // A header whose own words hold, the next whole frame beyond its
      // payload, and a header with one of its leading words left right at
      // its end: the damage lies after this frame, which is taken. (Payload
      // there instead: this frame's size word is too small.)
      bool bThisWhole = false;
      if (eFit == kNoFollower && qwFound >= qwClaimedEnd) {
        u8 abyLead[kLeadBytes];
        bThisWhole = qwClaimedEnd >= m_qwFileSize ||
                     (qwClaimedEnd + kLeadBytes <= m_qwFileSize && ReadAt(qwClaimedEnd, abyLead, kLeadBytes) &&
                      (reclayout::GetLe32(abyLead + kVerAt) == 1 || reclayout::GetLe32(abyLead + kSizeAt) == kHdrBytes));
        if (m_bReadFailed) return kReadError;
      }
      if (!bThisWhole) {
        const u64 qwSkipped = qwFound - m_qwPos;
        if (qwFound >= m_qwFileSize && m_bLive) {
          // The writer has not got past this frame yet; once it has, the
          // frame is whole or the damage has a whole frame after it.
          return kPending;
        }
        if (qwFound >= m_qwFileSize) {
          // Nothing whole follows: the recording ends inside this frame.
          LOG_WARN("[Rec]The record file ends inside a frame: the last %llu bytes (from byte %llu) hold no whole "
                   "frame.\n",
                   static_cast<unsigned long long>(qwSkipped), static_cast<unsigned long long>(m_qwPos));
          m_qwPos = m_qwFileSize;
          return kCutShort;
        }
        ++m_dwDamaged;
        m_qwDamagedBytes += qwSkipped;
        LOG_WARN("[Rec]Damaged frame header at byte %llu: %llu bytes passed over, reading goes on at byte %llu.\n",
                 static_cast<unsigned long long>(m_qwPos), static_cast<unsigned long long>(qwSkipped),
                 static_cast<unsigned long long>(qwFound));
        m_qwPos = qwFound;
        continue;
      }
    }
    const u64 qwPayloadAt = m_qwPos + kHdrBytes;
    m_qwPos = qwPayloadAt + tFrame.dwDataLen;
    if (tFrame.dwDataLen > m_dwMaxFrameBytes) {
      ++m_dwOversized;
      LOG_WARN("[Rec]A frame of %u bytes at byte %llu is larger than the %u bytes a path takes; it is left out.\n",
               tFrame.dwDataLen, static_cast<unsigned long long>(qwPayloadAt - kHdrBytes), m_dwMaxFrameBytes);
      continue;
    }
    if (m_vecPayload.size() < tFrame.dwDataLen) {
      try {
        m_vecPayload.resize(tFrame.dwDataLen);
      } catch (const std::bad_alloc&) {
        ++m_dwOversized;
        LOG_ERROR("[Rec]No memory for a frame of %u bytes; it is left out.\n", tFrame.dwDataLen);
        continue;
      }
    }
    if (!ReadAt(qwPayloadAt, m_vecPayload.data(), tFrame.dwDataLen)) {
      LOG_ERROR("[Rec]The record file cannot be read at byte %llu.\n", static_cast<unsigned long long>(qwPayloadAt));
      return kReadError;
    }
    tFrame.pData = m_vecPayload.data();
    *ptFrame = tFrame;
    return kFrame;
  }
}
