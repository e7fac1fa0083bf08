/*
 * Implements CRecordStream on a C stdio stream. Open and OpenImpl open the record file for reading
 * or writing, and OpenWav starts a WAV file with a placeholder header. Close patches the WAV sizes
 * before CloseQuietly releases everything. Record reads go through ReadExact over the byte Read
 * and unpack with reclayout; record writes pack with reclayout and go through WriteBytes, which
 * flushes each write. m_qwPos marks the end of the last complete write, so a failed header or
 * frame write closes the stream and CutBack truncates the file to that point.
 */
#include "record/RecordStream.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "record/RecordFileUtil.h"
#include "record/RecordLayout.h"
#include "recordtransfer/rt_results.h"

CRecordStream::CRecordStream()
    : m_pFile(nullptr), m_bOpen(FALSE), m_bRead(FALSE), m_dwFileSize(0), m_bWav(FALSE), m_qwPos(0) {
  m_awcFileName[0] = L'\0';
}

CRecordStream::~CRecordStream() { CloseQuietly(); }

u16 CRecordStream::Open(const wchar_t* pwcFileName, int bRead) { return OpenImpl(pwcFileName, bRead, nullptr); }

u16 CRecordStream::Open(const wchar_t* pwcFileName, int bRead, unsigned int& dwFileSize) {
  dwFileSize = 0;
  return OpenImpl(pwcFileName, bRead, &dwFileSize);
}

// Opens the stream ("rb" or "wb"), logging a failure.
static FILE* OpenStream(const wchar_t* pwcFileName, int bRead) {
  // The wide path is converted to UTF-8 for fopen. "wb" empties an existing file.
  FILE* pFile = std::fopen(plat::WideToUtf8(pwcFileName).c_str(), bRead ? "rb" : "wb");
  if (pFile == nullptr) {
    int err = plat::LastError();
    PrintLastError("_wfopen", err);
    LOG_ERROR("_wfopen(%ls) fail (%d) \n", pwcFileName, err);
  }
  return pFile;
}

u16 CRecordStream::OpenImpl(const wchar_t* pwcFileName, int bRead, unsigned int* pdwFileSize) {
  u16 ret = recfile::CheckOpen(m_bOpen, pwcFileName, bRead);
  if (ret != RT_OK) return ret;
  m_dwFileSize = 0;
  m_qwPos = 0;
  m_pFile = OpenStream(pwcFileName, bRead);
  if (m_pFile == nullptr) return RT_ERR_GENERIC;
  // The name is kept, truncated to MAX_MC_PATH - 1 wide characters, so that CutBack can reopen the
  // file after the stream is closed.
  wcsncpy(m_awcFileName, pwcFileName, MAX_MC_PATH - 1);
  m_awcFileName[MAX_MC_PATH - 1] = L'\0';
  if (bRead) {
    long size = -1;
    // The size comes from seeking to the end and calling ftell. A failed seek or ftell gives 0,
    // and sizes past 0xFFFFFFFF are clamped to it. The stream is rewound to 0 either way.
    if (std::fseek(m_pFile, 0, SEEK_END) == 0) size = std::ftell(m_pFile);
    std::fseek(m_pFile, 0, SEEK_SET);
    m_dwFileSize = size < 0 ? 0 : (size > 0xFFFFFFFFL ? 0xFFFFFFFFu : static_cast<u32>(size));
    if (pdwFileSize != nullptr) *pdwFileSize = m_dwFileSize;
    // A file below the minimum is closed and refused, but its size has already gone out through
    // pdwFileSize, so the caller sees it even on failure.
    if (m_dwFileSize < recfile::kMinReadFileSize) {
      CloseQuietly();
      return RT_ERR_GENERIC;
    }
  }
  m_bWav = FALSE;
  m_bRead = bRead ? TRUE : FALSE;
  m_bOpen = TRUE;
  return RT_OK;
}

u16 CRecordStream::OpenWav(const wchar_t* pwcFileName, TWaveFormat* pwf, int bRead) {
  u16 ret = recfile::CheckOpenWav(m_bOpen, pwcFileName, pwf, bRead);
  if (ret != RT_OK) return ret;
  m_dwFileSize = 0;
  m_qwPos = 0;
  // The file is always opened for writing (0 is passed), whatever bRead says, once CheckOpenWav
  // has accepted the call.
  m_pFile = OpenStream(pwcFileName, 0);
  if (m_pFile == nullptr) return RT_ERR_GENERIC;
  wcsncpy(m_awcFileName, pwcFileName, MAX_MC_PATH - 1);
  m_awcFileName[MAX_MC_PATH - 1] = L'\0';
  u8 hdr[reclayout::kWavHdrBytes];
  reclayout::PackWavHdr(*pwf, hdr);
  if (std::fwrite(hdr, 1, sizeof(hdr), m_pFile) != sizeof(hdr)) {
    int err = plat::LastError();
    PrintLastError("fwrite", err);
    LOG_ERROR("fwrite(%ls) fail (%d) \n", pwcFileName, err);
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  // m_dwFileSize counts every byte written, the header included. Close derives both WAV size words
  // from it.
  m_dwFileSize += reclayout::kWavHdrBytes;
  m_qwPos = reclayout::kWavHdrBytes;
  m_bWav = TRUE;
  m_bRead = FALSE;
  m_bOpen = TRUE;
  return RT_OK;
}

u16 CRecordStream::Close() {
  // Only an open WAV stream is patched. Example: a 44-byte header plus 1000 sample bytes gives
  // m_dwFileSize 1044, so the word at 4 gets 1036 and the word at 40 gets 1000. A failed patch is
  // logged, but Close still returns RT_OK.
  if (m_bWav && m_bOpen && m_pFile != nullptr) {
    u8 word[4];
    bool ok = true;
    reclayout::PutLe32(word, m_dwFileSize - 8);
    ok = ok && std::fseek(m_pFile, 4, SEEK_SET) == 0 && std::fwrite(word, 1, 4, m_pFile) == 4;
    reclayout::PutLe32(word, m_dwFileSize - reclayout::kWavHdrBytes);
    ok = ok && std::fseek(m_pFile, 40, SEEK_SET) == 0 && std::fwrite(word, 1, 4, m_pFile) == 4;
    if (!ok) LOG_ERROR("WAV sizes not written (%d)\n", plat::LastError());
  }
  CloseQuietly();
  return RT_OK;
}

// m_bRead and m_awcFileName are left as they are. Clearing m_bOpen alone makes later reads and
// writes fail, and CutBack still needs the name after this call.
void CRecordStream::CloseQuietly() {
  if (m_pFile != nullptr) std::fclose(m_pFile);
  m_pFile = nullptr;
  m_bOpen = FALSE;
  m_dwFileSize = 0;
  m_bWav = FALSE;
  m_qwPos = 0;
}

u16 CRecordStream::Read(unsigned char* pBuf, unsigned int dwLen, unsigned int* pdwRead) {
  if (!m_bOpen || !m_bRead) return RT_ERR_GENERIC;
  if (pBuf == nullptr || dwLen == 0) return RT_FILE_ERR_DIR;
  if (m_pFile == nullptr) return RT_FILE_ERR_SPACE;
  // A short read counts as success. Only zero bytes (end of file or an error) closes the stream
  // and returns RT_FILE_ERR_IO.
  size_t n = std::fread(pBuf, 1, dwLen, m_pFile);
  if (pdwRead != nullptr) *pdwRead = static_cast<unsigned int>(n);
  if (n > 0) return RT_OK;
  CloseQuietly();
  return RT_FILE_ERR_IO;
}

// Repeats the byte Read until dwLen bytes have arrived. If data stops after some bytes, it returns
// recfile::kShortRead instead of Read's code; by then Read has already closed the stream.
u16 CRecordStream::ReadExact(unsigned char* pBuf, unsigned int dwLen) {
  unsigned int done = 0;
  while (done < dwLen) {
    unsigned int got = 0;
    u16 ret = Read(pBuf + done, dwLen - done, &got);
    if (ret != RT_OK) return done > 0 ? recfile::kShortRead : ret;
    done += got;
  }
  return RT_OK;
}

u16 CRecordStream::Read(TMcFileHdr* ptHdr) {
  u8 raw[reclayout::kFileHdrBytes];
  if (ptHdr == nullptr || ReadExact(raw, sizeof(raw)) != RT_OK) {
    LOG_ERROR("[Out] file header not read\n");
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  reclayout::UnpackFileHdr(raw, ptHdr);
  return RT_OK;
}

u16 CRecordStream::Read(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwBufSize) {
  u8 raw[reclayout::kFrameHdrBytes];
  if (ptFrame == nullptr || ReadExact(raw, sizeof(raw)) != RT_OK) {
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  // The header is unpacked into a local first, so *ptFrame stays untouched when the frame is
  // refused.
  TMCFRAMEHDR tFrame;
  reclayout::UnpackFrameHdr(raw, &tFrame);
  // A zero-length payload is refused, just as Write refuses dwLen 0. A payload larger than
  // dwBufSize is refused too, before any payload byte is read.
  if (tFrame.dwDataLen > dwBufSize || pBuf == nullptr || tFrame.dwDataLen == 0) {
    LOG_ERROR("[Out] frame of %u bytes refused (buffer %u bytes)\n", tFrame.dwDataLen, dwBufSize);
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  if (ReadExact(pBuf, tFrame.dwDataLen) != RT_OK) {
    LOG_ERROR("[Out] frame payload of %u bytes not read\n", tFrame.dwDataLen);
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  // pData points into the caller's pBuf and is valid as long as the caller keeps that buffer.
  tFrame.pData = pBuf;
  *ptFrame = tFrame;
  return RT_OK;
}

u16 CRecordStream::Write(unsigned char* pBuf, unsigned int dwLen) {
  if (!m_bOpen || m_bRead) return RT_ERR_GENERIC;
  if (pBuf == nullptr || dwLen == 0) return RT_FILE_ERR_DIR;
  if (m_pFile == nullptr) return RT_FILE_ERR_SPACE;
  return WriteBytes(pBuf, dwLen);
}

u16 CRecordStream::WriteBytes(const unsigned char* pBuf, unsigned int dwLen) {
  // Flushed at once, so a full disk fails this write, not a later one.
  size_t n = std::fwrite(pBuf, 1, dwLen, m_pFile);
  // m_dwFileSize counts whatever fwrite accepted, even on failure. m_qwPos advances only after a
  // full, flushed write, so it always ends on a whole record.
  m_dwFileSize += static_cast<u32>(n);
  if (n == dwLen && std::fflush(m_pFile) == 0) {
    m_qwPos += dwLen;
    return RT_OK;
  }
  int err = plat::LastError();
  PrintLastError("fwrite", err);
  LOG_ERROR("fwrite(%u) wrote %u bytes (%d)\n", dwLen, static_cast<unsigned>(n), err);
  return RT_ERR_GENERIC;
}

// Cuts the file back to qwLen bytes after a failed write, so it ends on a
// whole record; the stream is closed first (its buffer may hold part of the
// record).
static void CutBack(const wchar_t* pwcFileName, u64 qwLen) {
  plat::FileHandle h = plat::FileOpen(plat::WideToUtf8(pwcFileName), plat::OpenMode::kReadWrite);
  if (h == plat::kNoFile) {
    LOG_ERROR("file not cut back to %llu bytes (%d)\n", static_cast<unsigned long long>(qwLen), plat::LastError());
    return;
  }
  // FileTruncateHere cuts at the position just sought, so the file ends at qwLen. A failure is
  // only logged.
  if (plat::FileSeek(h, static_cast<long long>(qwLen), 0) < 0 || !plat::FileTruncateHere(h)) {
    LOG_ERROR("file not cut back to %llu bytes (%d)\n", static_cast<unsigned long long>(qwLen), plat::LastError());
  }
  plat::FileClose(h);
}

u16 CRecordStream::Write(TMcFileHdr* ptHdr) {
  if (ptHdr == nullptr) {
    LOG_ERROR("[Out] ptHdr == NULL\n");
    return RT_ERR_GENERIC;
  }
  if (!m_bOpen || m_bRead || m_pFile == nullptr) return RT_ERR_GENERIC;
  u8 raw[reclayout::kFileHdrBytes];
  reclayout::PackFileHdr(*ptHdr, raw);
  const u64 start = m_qwPos;
  if (WriteBytes(raw, sizeof(raw)) != RT_OK) {
    CloseQuietly();
    // CutBack runs after CloseQuietly, which keeps m_awcFileName, so the name is still there.
    CutBack(m_awcFileName, start);
    return RT_ERR_GENERIC;
  }
  return RT_OK;
}

u16 CRecordStream::Write(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwLen) {
  if (ptFrame == nullptr || pBuf == nullptr || dwLen == 0) {
    LOG_ERROR("[Out] Input param is err: ptFrame=%p, pBuf=%p, dwLen=%u\n", static_cast<void*>(ptFrame),
              static_cast<void*>(pBuf), dwLen);
    return RT_ERR_GENERIC;
  }
  // The header's dwDataLen tells a reader how many payload bytes follow before the next header, so
  // it must equal the bytes actually written.
  if (ptFrame->dwDataLen != dwLen) {
    LOG_ERROR("[Out] dwDataLen(%u) != dwLen(%u)\n", ptFrame->dwDataLen, dwLen);
    return RT_ERR_GENERIC;
  }
  if (!m_bOpen || m_bRead || m_pFile == nullptr) return RT_ERR_GENERIC;
  u8 raw[reclayout::kFrameHdrBytes];
  reclayout::PackFrameHdr(*ptFrame, raw);
  const u64 start = m_qwPos;
  // Header and payload form one record. If the payload write fails after the header went out,
  // cutting back to start removes the header as well.
  if (WriteBytes(raw, sizeof(raw)) != RT_OK || WriteBytes(pBuf, dwLen) != RT_OK) {
    LOG_ERROR("[Out] frame not written\n");
    CloseQuietly();
    CutBack(m_awcFileName, start);
    return RT_ERR_GENERIC;
  }
  return RT_OK;
}
