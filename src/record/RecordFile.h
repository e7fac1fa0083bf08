// CRecordFile: the record container file on an unbuffered file handle, with a
// flush policy (a flush makes written data reach the disk) and an
// end-of-file flag. The library writes and reads every record file and WAV
// file through it; hosts reach it through CFilePro. One object is used by
// one thread at a time.
//
// The flush policy's flushes run on a helper thread of the object, so the
// writer is not held up while the disk catches up; Flush() itself waits.
// Close waits for a flush in progress.
//
// Results: 0 success; 65535 wrong state, bad argument, unusable file or a
// failed record read/write; 65534 name without a directory, bad buffer or
// size query failed; 65533 too little free space (< 10 MiB), create failed or
// no handle; 65532 a system read/write failed; 65531 no more data on read or
// a partial write (cut back); 200 name of 260 characters or more; 1 (Close)
// the handle failed to close. Every failed record read or write closes the
// file. A failed frame write leaves the file ending after the last whole frame.
#ifndef RT_RECORD_RECORDFILE_H
#define RT_RECORD_RECORDFILE_H

#include "recordtransfer/rt_records.h"

class CRecordFile {
 public:
  typedef TRtWaveFormat TWaveFormat;

  CRecordFile();
  ~CRecordFile();
  // A copy would share (and close twice) the file handle.
  CRecordFile(const CRecordFile&) = delete;
  CRecordFile& operator=(const CRecordFile&) = delete;

  // bRead non-zero: open an existing file (at least 109 bytes) for reading;
  // zero: create or truncate for writing (needs 10 MiB free on its directory).
  u16 Open(const wchar_t* pwcFileName, int bRead);
  // As above; dwFileSize is 0, or the file's size when reading.
  u16 Open(const wchar_t* pwcFileName, int bRead, unsigned int& dwFileSize);
  // Creates a PCM WAV file and writes its 44-byte header; bRead must be 0.
  u16 OpenWav(const wchar_t* pwcFileName, TWaveFormat* pwf, int bRead);
  // Fills in the RIFF sizes of a WAV file, then closes. 65532 when the sizes
  // could not be written (the file is closed all the same).
  u16 Close();

  u16 Read(unsigned char* pBuf, unsigned int dwLen, unsigned int* pdwRead);
  u16 Read(TMcFileHdr* ptHdr);
  // Reads one frame; a payload larger than dwBufSize is refused (65535).
  // pData keeps the word stored in the file (a host pointer value is not
  // meaningful and reads back as that 32-bit word).
  u16 Read(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwBufSize);
  u16 Write(unsigned char* pBuf, unsigned int dwLen);
  u16 Write(TMcFileHdr* ptHdr);
  // Writes the 108 header bytes and dwLen payload bytes as one unit.
  u16 Write(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwLen);
  u16 Flush();
  int IsFileEnd();
  u16 SetFlushInterval(int bEnable, unsigned int dwFlushSize, unsigned int dwFlushTimeMs);

 private:
  struct TFlusher;
  // Asks the helper thread for a flush (starting it on first use).
  void RequestFlush();
  void StopFlusher();

  u16 OpenImpl(const wchar_t* pwcFileName, int bRead, unsigned int* pdwFileSize);
  void ResetCounters();
  // Writes bytes at the current position; on failure cuts the file back to
  // qwCutBackTo (the start of the record being written) and closes it.
  u16 WriteBytes(const unsigned char* pBuf, unsigned int dwLen, u64 qwCutBackTo);
  void AfterWrite(unsigned int dwLen);
  // Reads exactly dwLen bytes or reports why not.
  u16 ReadExact(unsigned char* pBuf, unsigned int dwLen);
  // Closes the handle and resets the state; false when the system reported
  // a failure of the close (the handle is gone either way).
  bool CloseQuietly();

  int m_hFile;            // -1 while closed
  BOOL32 m_bOpen;
  BOOL32 m_bRead;
  u32 m_dwFileSize;       // reading: size at open; writing: bytes written
  BOOL32 m_bFileEnd;      // a read found no more data
  BOOL32 m_bFlushEnable;
  u32 m_dwFlushSize;      // flush when more than this is unflushed
  u32 m_dwFlushTimeMs;    // or when the last flush is older than this
  u32 m_dwUnflushedSize;
  u32 m_dwLastFlushTick;
  BOOL32 m_bWav;
  u64 m_qwPos;            // write position: where a failed write is cut back to
  // Staging buffer: a frame's header and payload go out in one write.
  unsigned char* m_pbyStage;
  u32 m_dwStageSize;
  TFlusher* m_ptFlusher;  // the helper thread of the open file; null if none
};

#endif  // RT_RECORD_RECORDFILE_H
