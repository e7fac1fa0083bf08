/*
 * Writes and reads record files and PCM WAV files through one handle per object. Writes go through
 * WriteBytes, which advances m_qwPos and cuts a partly written record back to its start, and then
 * through AfterWrite, which counts bytes and asks the TFlusher thread for a flush once a size or
 * time limit is passed. Reads go through Read and ReadExact, which tell a clean end (m_bFileEnd)
 * from a record cut short. CloseQuietly is the one teardown path: it stops the flusher before
 * closing the handle, and every failed record read or write calls it.
 */
#include "record/RecordFile.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "record/RecordFileUtil.h"
#include "record/RecordLayout.h"
#include "recordtransfer/rt_results.h"

namespace {

// These defaults hold until SetFlushInterval changes them. A flush is requested once more than 5
// MiB is unflushed or more than 5000 ms have passed since the last request.
constexpr u32 kDefaultFlushSize = 0x500000;  // 5 MiB unflushed
constexpr u32 kDefaultFlushTimeMs = 5000;
// Frames up to this size are staged so header and payload leave in one write.
constexpr u32 kMaxStageBytes = 4u << 20;

}  // namespace

// Flushes the open file on request, off the writer's thread.
struct CRecordFile::TFlusher {
  explicit TFlusher(int hFile) : hFile(hFile) {}

  // Requests coalesce: any number of RequestFlush calls made while a flush runs leave one pending
  // flag and give one more flush. The mutex is released during the flush, so RequestFlush never
  // waits for the disk. A stop that finds a request still pending flushes once more before
  // returning.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return pending || stop; });
      if (!pending) return;  // stopping with nothing left to flush
      pending = false;
      lock.unlock();
      if (!plat::FileFlush(hFile)) {
        int err = plat::LastError();
        PrintLastError("FlushFileBuffers", err);
        LOG_ERROR(" FlushFileBuffers(0x%X) fail (%d)\n", static_cast<unsigned>(hFile), err);
      }
      lock.lock();
    }
  }

  // This is a copy of the handle taken at creation. It stays usable because StopFlusher joins this
  // thread before CloseQuietly closes the handle.
  const int hFile;
  plat::ThreadHandle thread = 0;
  // Guards pending and stop.
  std::mutex mutex;
  std::condition_variable wake;
  bool pending = false;
  bool stop = false;
};

CRecordFile::CRecordFile()
    : m_hFile(plat::kNoFile),
      m_bOpen(FALSE),
      m_bRead(FALSE),
      m_dwFileSize(0),
      m_bFileEnd(FALSE),
      m_bFlushEnable(TRUE),
      m_dwFlushSize(kDefaultFlushSize),
      m_dwFlushTimeMs(kDefaultFlushTimeMs),
      m_dwUnflushedSize(0),
      m_dwLastFlushTick(0),
      m_bWav(FALSE),
      m_qwPos(0),
      m_pbyStage(nullptr),
      m_dwStageSize(0),
      m_ptFlusher(nullptr) {}

// Close writes the WAV sizes and joins the flusher. The staging buffer outlives every Open and
// Close and is freed only here.
CRecordFile::~CRecordFile() {
  Close();
  std::free(m_pbyStage);
}

u16 CRecordFile::Open(const wchar_t* pwcFileName, int bRead) { return OpenImpl(pwcFileName, bRead, nullptr); }

u16 CRecordFile::Open(const wchar_t* pwcFileName, int bRead, unsigned int& dwFileSize) {
  // Zeroed first, so every failure before the size is read leaves the caller 0.
  dwFileSize = 0;
  return OpenImpl(pwcFileName, bRead, &dwFileSize);
}

// Opens the handle (reading: existing file; writing: created or truncated),
// logging a failure.
static int OpenHandle(const wchar_t* pwcFileName, int bRead) {
  int hFile = plat::FileOpen(plat::WideToUtf8(pwcFileName), bRead ? plat::OpenMode::kRead : plat::OpenMode::kCreate);
  if (hFile == plat::kNoFile) {
    int err = plat::LastError();
    PrintLastError("CreateFileW", err);
    LOG_ERROR("CreateFileW(%ls) failed (%d)", pwcFileName, err);
  }
  return hFile;
}

void CRecordFile::ResetCounters() {
  m_dwFileSize = 0;
  m_dwUnflushedSize = 0;
  m_dwLastFlushTick = 0;
  m_qwPos = 0;
}

u16 CRecordFile::OpenImpl(const wchar_t* pwcFileName, int bRead, unsigned int* pdwFileSize) {
  u16 ret = recfile::CheckOpen(m_bOpen, pwcFileName, bRead);
  if (ret != RT_OK) return ret;
  // Counters are reset only after the checks pass, so a refused second Open leaves the open file's
  // counters intact.
  ResetCounters();
  m_hFile = OpenHandle(pwcFileName, bRead);
  if (m_hFile == plat::kNoFile) return RT_FILE_ERR_SPACE;
  if (bRead) {
    long long size = plat::FileSize(m_hFile);
    if (size < 0) {
      int err = plat::LastError();
      PrintLastError("GetFileSize", err);
      LOG_ERROR("GetFileSize() failed (%d)", err);
      CloseQuietly();
      return RT_FILE_ERR_DIR;
    }
    // Sizes past 32 bits are clamped: a 5 GiB file reports 4294967295 bytes.
    m_dwFileSize = size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<u32>(size);
    // Set before the minimum-size check, so a caller sees the size even of a file refused as too
    // small.
    if (pdwFileSize != nullptr) *pdwFileSize = m_dwFileSize;
    if (m_dwFileSize < recfile::kMinReadFileSize) {
      LOG_ERROR("%ls is too small!!! m_dwFileSize=%d\n", pwcFileName, static_cast<int>(m_dwFileSize));
      CloseQuietly();
      return RT_ERR_GENERIC;
    }
  }
  m_bWav = FALSE;
  m_bRead = bRead ? TRUE : FALSE;
  m_bOpen = TRUE;
  return RT_OK;
}

u16 CRecordFile::OpenWav(const wchar_t* pwcFileName, TWaveFormat* pwf, int bRead) {
  u16 ret = recfile::CheckOpenWav(m_bOpen, pwcFileName, pwf, bRead);
  if (ret != RT_OK) return ret;
  ResetCounters();
  m_hFile = OpenHandle(pwcFileName, 0);
  if (m_hFile == plat::kNoFile) return RT_FILE_ERR_SPACE;
  u8 hdr[reclayout::kWavHdrBytes];
  reclayout::PackWavHdr(*pwf, hdr);
  if (plat::FileWrite(m_hFile, hdr, sizeof(hdr)) != static_cast<long long>(sizeof(hdr))) {
    int err = plat::LastError();
    PrintLastError("WriteFile", err);
    LOG_ERROR("WriteFile(%u) failed (%d)", static_cast<unsigned>(sizeof(hdr)), err);
    CloseQuietly();
    return RT_FILE_ERR_IO;
  }
  // Both values count the header, so Close can derive the RIFF sizes from m_dwFileSize alone.
  m_dwFileSize += reclayout::kWavHdrBytes;
  m_qwPos = reclayout::kWavHdrBytes;
  m_bWav = TRUE;
  m_bRead = FALSE;
  m_bOpen = TRUE;
  return RT_OK;
}

u16 CRecordFile::Close() {
  bool ok = true;  // the WAV sizes, when this is a WAV file
  if (m_bWav && m_bOpen && m_hFile != plat::kNoFile) {
    u8 word[4];
    // Offset 4 gets the file size minus 8, and offset 40 gets the data size. With 1000 data bytes
    // after the 44-byte header, m_dwFileSize is 1044, so 1036 and 1000 are written. The && chain
    // stops at the first failed seek or write.
    reclayout::PutLe32(word, m_dwFileSize - 8);
    ok = ok && plat::FileSeek(m_hFile, 4, 0) == 4 && plat::FileWrite(m_hFile, word, 4) == 4;
    reclayout::PutLe32(word, m_dwFileSize - reclayout::kWavHdrBytes);
    ok = ok && plat::FileSeek(m_hFile, 40, 0) == 40 && plat::FileWrite(m_hFile, word, 4) == 4;
    if (!ok) {
      int err = plat::LastError();
      PrintLastError("WriteFile", err);
      LOG_ERROR("WAV sizes not written (%d)\n", err);
    }
  }
  const int hFile = m_hFile;
  if (!CloseQuietly()) {
    // A write the system deferred may have failed: the caller must know.
    const int err = plat::LastError();
    PrintLastError("CloseHandle", err);
    LOG_ERROR(" CloseHandle(0x%X) failed (%d)", static_cast<unsigned>(hFile), err);
    return RT_FILE_ERR_CLOSE;
  }
  // Without its sizes a WAV file reads as empty.
  return ok ? RT_OK : RT_FILE_ERR_IO;
}

void CRecordFile::RequestFlush() {
  if (m_ptFlusher == nullptr) {
    auto* flusher = new (std::nothrow) TFlusher(m_hFile);
    if (flusher == nullptr || !plat::ThreadStart(&flusher->thread, [flusher] { flusher->Run(); }, 0x100000, "recFlush")) {
      delete flusher;
      Flush();  // no helper: flush here
      return;
    }
    m_ptFlusher = flusher;
  }
  {
    // pending is set under the mutex and the thread is notified afterwards, so a request made
    // while Run is flushing is not lost.
    std::lock_guard<std::mutex> lock(m_ptFlusher->mutex);
    m_ptFlusher->pending = true;
  }
  m_ptFlusher->wake.notify_one();
}

void CRecordFile::StopFlusher() {
  if (m_ptFlusher == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(m_ptFlusher->mutex);
    // Run flushes a request that is still pending before it acts on stop, so the join waits for
    // that last flush.
    m_ptFlusher->stop = true;
  }
  m_ptFlusher->wake.notify_one();
  plat::ThreadJoin(m_ptFlusher->thread);
  delete m_ptFlusher;
  m_ptFlusher = nullptr;
}

bool CRecordFile::CloseQuietly() {
  StopFlusher();  // before the handle goes away
  const bool bClosed = plat::FileClose(m_hFile);
  m_hFile = plat::kNoFile;
  // m_bRead and m_bFileEnd are left as they are, so IsFileEnd still reports the end after a read
  // has closed the file.
  m_bOpen = FALSE;
  m_dwFileSize = 0;
  m_bWav = FALSE;
  m_qwPos = 0;
  return bClosed;
}

u16 CRecordFile::Read(unsigned char* pBuf, unsigned int dwLen, unsigned int* pdwRead) {
  if (!m_bOpen || !m_bRead) return RT_ERR_GENERIC;
  if (pBuf == nullptr || dwLen == 0) return RT_FILE_ERR_DIR;
  if (m_hFile == plat::kNoFile) return RT_FILE_ERR_SPACE;
  // A short count is not an error: Read returns whatever one system read gives, and ReadExact
  // loops for the rest.
  long long n = plat::FileRead(m_hFile, pBuf, dwLen);
  if (n < 0) {
    int err = plat::LastError();
    PrintLastError("ReadFile", err);
    LOG_ERROR("ReadFile(%u) failed (%d)", dwLen, err);
    CloseQuietly();
    return RT_FILE_ERR_IO;
  }
  if (pdwRead != nullptr) *pdwRead = static_cast<unsigned int>(n);
  if (n > 0) return RT_OK;
  // Zero bytes means the end of the file. m_bFileEnd is set after the close because CloseQuietly
  // does not touch it.
  CloseQuietly();
  m_bFileEnd = TRUE;
  return RT_FILE_ERR_NO_DATA;
}

u16 CRecordFile::ReadExact(unsigned char* pBuf, unsigned int dwLen) {
  unsigned int done = 0;
  while (done < dwLen) {
    unsigned int got = 0;
    u16 ret = Read(pBuf + done, dwLen - done, &got);
    // An end at the first byte passes through as RT_FILE_ERR_NO_DATA, a clean end; only an end
    // after some bytes becomes kShortRead. Asking for 108 bytes with 50 left gives RT_OK for 50,
    // then the end, then kShortRead.
    if (ret == RT_FILE_ERR_NO_DATA && done > 0) {
      // The file ended inside a record: a cut-short file, not its end.
      m_bFileEnd = FALSE;
      return recfile::kShortRead;
    }
    if (ret != RT_OK) return ret;
    done += got;
  }
  return RT_OK;
}

u16 CRecordFile::Read(TMcFileHdr* ptHdr) {
  if (ptHdr == nullptr) {
    LOG_ERROR("[Out] ptHdr == NULL\n");
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  u8 raw[reclayout::kFileHdrBytes];
  if (ReadExact(raw, sizeof(raw)) != RT_OK) {
    LOG_ERROR("[Out] file header not read\n");
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  reclayout::UnpackFileHdr(raw, ptHdr);
  return RT_OK;
}

u16 CRecordFile::Read(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwBufSize) {
  if (ptFrame == nullptr) {
    LOG_ERROR("[Out] ptFrame == NULL\n");
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  u8 raw[reclayout::kFrameHdrBytes];
  u16 ret = ReadExact(raw, sizeof(raw));
  if (ret != RT_OK) {
    // An end found at a frame boundary is the normal end of a recording, so it is not logged; the
    // caller tells it apart through IsFileEnd.
    if (ret != RT_FILE_ERR_NO_DATA) LOG_ERROR("[Out] frame header not read (%u)\n", ret);
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  TMCFRAMEHDR tFrame;
  reclayout::UnpackFrameHdr(raw, &tFrame);
  // The size is checked before any payload byte is read, so a frame too large for pBuf never
  // overruns it.
  if (tFrame.dwDataLen > dwBufSize || pBuf == nullptr) {
    LOG_ERROR("[Out] frame of %u bytes does not fit the buffer of %u bytes\n", tFrame.dwDataLen, dwBufSize);
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  if (tFrame.dwDataLen == 0) {
    LOG_ERROR("[Out] frame without payload\n");
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  ret = ReadExact(pBuf, tFrame.dwDataLen);
  if (ret != RT_OK) {
    // A payload cut short: the recording ended in the middle of this frame.
    m_bFileEnd = FALSE;
    LOG_ERROR("[Out] frame payload of %u bytes not read (%u)\n", tFrame.dwDataLen, ret);
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  tFrame.pData = pBuf;
  *ptFrame = tFrame;
  return RT_OK;
}

u16 CRecordFile::Write(unsigned char* pBuf, unsigned int dwLen) {
  if (!m_bOpen || m_bRead) return RT_ERR_GENERIC;
  if (pBuf == nullptr || dwLen == 0) return RT_FILE_ERR_DIR;
  if (m_hFile == plat::kNoFile) return RT_FILE_ERR_SPACE;
  // The cut-back point is the current write position, so a failed raw write removes only its own
  // bytes.
  return WriteBytes(pBuf, dwLen, m_qwPos);
}

u16 CRecordFile::WriteBytes(const unsigned char* pBuf, unsigned int dwLen, u64 qwCutBackTo) {
  const u64 start = qwCutBackTo;
  long long n = plat::FileWrite(m_hFile, pBuf, dwLen);
  if (n == static_cast<long long>(dwLen)) {
    m_qwPos += dwLen;
    AfterWrite(dwLen);
    return RT_OK;
  }
  int err = plat::LastError();
  // The current position shows how much reached the file. With a record starting at byte 1000 and
  // 120 of 200 bytes written, pos is 1120, so the file is truncated back to 1000 and
  // RT_FILE_ERR_NO_DATA is returned. When nothing reached the file, RT_FILE_ERR_IO is returned
  // instead.
  long long pos = plat::FileSeek(m_hFile, 0, 1);
  if (pos > static_cast<long long>(start)) {
    // Part of the data reached the file: cut it back so it ends on a whole record.
    LOG_ERROR("WriteFile() not all data: dwSize(%u) != dwWrote(%u) \n", dwLen,
              static_cast<unsigned>(pos - static_cast<long long>(start)));
    PrintLastError("WriteFile", err);
    if (plat::FileSeek(m_hFile, static_cast<long long>(start), 0) < 0 || !plat::FileTruncateHere(m_hFile)) {
      LOG_ERROR("file not cut back to %llu bytes (%d)\n", static_cast<unsigned long long>(start), plat::LastError());
    }
    plat::FileFlush(m_hFile);
    CloseQuietly();
    return RT_FILE_ERR_NO_DATA;
  }
  PrintLastError("WriteFile", err);
  LOG_ERROR("WriteFile(%u) failed (%d)", dwLen, err);
  CloseQuietly();
  return RT_FILE_ERR_IO;
}

void CRecordFile::AfterWrite(unsigned int dwLen) {
  m_dwFileSize += dwLen;
  if (!m_bFlushEnable) return;
  m_dwUnflushedSize += dwLen;
  u32 now = plat::TickCountMs();
  // The tick difference is unsigned, so it stays right when the tick counter wraps.
  // m_dwLastFlushTick is 0 after open, so the first write requests a flush unless the tick count
  // is still within m_dwFlushTimeMs. A flush size of 0 requests one after every write.
  if (m_dwUnflushedSize > m_dwFlushSize || now - m_dwLastFlushTick > m_dwFlushTimeMs) {
    m_dwUnflushedSize = 0;
    m_dwLastFlushTick = now;
    RequestFlush();
  }
}

u16 CRecordFile::Write(TMcFileHdr* ptHdr) {
  if (ptHdr == nullptr) {
    LOG_ERROR("[Out] ptHdr == NULL\n");
    return RT_ERR_GENERIC;
  }
  u8 raw[reclayout::kFileHdrBytes];
  reclayout::PackFileHdr(*ptHdr, raw);
  return Write(raw, sizeof(raw));
}

u16 CRecordFile::Write(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwLen) {
  // Refused input leaves the file open and as it was.
  if (ptFrame == nullptr || pBuf == nullptr || dwLen == 0) {
    LOG_ERROR("[Out] Input param is err: ptFrame=%p, pBuf=%p, dwLen=%u\n", static_cast<void*>(ptFrame),
              static_cast<void*>(pBuf), dwLen);
    return RT_ERR_GENERIC;
  }
  if (ptFrame->dwDataLen != dwLen) {
    LOG_ERROR("[Out] dwDataLen(%u) != dwLen(%u)\n", ptFrame->dwDataLen, dwLen);
    return RT_ERR_GENERIC;
  }
  if (!m_bOpen || m_bRead || m_hFile == plat::kNoFile) return RT_ERR_GENERIC;
  const u32 hdr = reclayout::kFrameHdrBytes;
  if (dwLen <= kMaxStageBytes) {
    const u32 total = hdr + dwLen;
    // The staging buffer only grows. A failed realloc keeps the old buffer, and the file stays
    // open and unchanged.
    if (m_dwStageSize < total) {
      void* p = std::realloc(m_pbyStage, total);
      if (p == nullptr) {
        LOG_ERROR("Memory allocation failed: %u bytes\n", total);
        return RT_ERR_GENERIC;
      }
      m_pbyStage = static_cast<unsigned char*>(p);
      m_dwStageSize = total;
    }
    reclayout::PackFrameHdr(*ptFrame, m_pbyStage);
    std::memcpy(m_pbyStage + hdr, pBuf, dwLen);
    u16 ret = WriteBytes(m_pbyStage, total, m_qwPos);
    if (ret != RT_OK) {
      LOG_ERROR("[Out] frame not written (%u)\n", ret);
      CloseQuietly();
      return RT_ERR_GENERIC;
    }
    return RT_OK;
  }
  // A large frame goes out in two writes; a failure of the second cuts the
  // first back too, so the file never ends in half a frame.
  u8 raw[reclayout::kFrameHdrBytes];
  reclayout::PackFrameHdr(*ptFrame, raw);
  const u64 frame_start = m_qwPos;
  u16 ret = WriteBytes(raw, hdr, frame_start);
  if (ret == RT_OK) ret = WriteBytes(pBuf, dwLen, frame_start);
  if (ret != RT_OK) {
    LOG_ERROR("[Out] frame not written (%u)\n", ret);
    CloseQuietly();
    return RT_ERR_GENERIC;
  }
  return RT_OK;
}

u16 CRecordFile::Flush() {
  if (!m_bOpen || m_bRead) return RT_ERR_GENERIC;
  if (m_hFile == plat::kNoFile) return RT_FILE_ERR_DIR;
  if (!plat::FileFlush(m_hFile)) {
    int err = plat::LastError();
    PrintLastError("FlushFileBuffers", err);
    LOG_ERROR(" FlushFileBuffers(0x%X) fail (%d)\n", static_cast<unsigned>(m_hFile), err);
    return RT_FILE_ERR_SPACE;
  }
  return RT_OK;
}

// Always 0 for a file opened for writing; for reading, the flag stays set after Read has closed
// the file at its end.
int CRecordFile::IsFileEnd() { return m_bRead ? m_bFileEnd : 0; }

u16 CRecordFile::SetFlushInterval(int bEnable, unsigned int dwFlushSize, unsigned int dwFlushTimeMs) {
  LOG_INFO("[entry] bEnable = %d, dwFlushSize= %d, dwFlushTimeMs = %d\n", bEnable, static_cast<int>(dwFlushSize),
           static_cast<int>(dwFlushTimeMs));
  m_bFlushEnable = bEnable ? TRUE : FALSE;
  // New limits apply from the next write on. The unflushed count and the last flush tick are kept,
  // so a lower size can trigger a flush on that very write.
  m_dwFlushSize = dwFlushSize;
  m_dwFlushTimeMs = dwFlushTimeMs;
  return RT_OK;
}
