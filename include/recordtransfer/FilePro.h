// CFilePro: the record container file on an unbuffered file handle, with a
// flush policy (a flush makes written data reach the disk) and an
// end-of-file flag, for hosts (the library's own files use the same
// implementation). One object is used by one thread at a time.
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
#ifndef RECORDTRANSFER_FILEPRO_H
#define RECORDTRANSFER_FILEPRO_H

#include <memory>

#include "recordtransfer/rt_records.h"
#include "recordtransfer/rt_results.h"

class CRecordFile;

class RT_API CFilePro {
 public:
  typedef TRtWaveFormat TWaveFormat;

  CFilePro();
  ~CFilePro();
  // A copy would share (and close twice) the file handle.
  CFilePro(const CFilePro&) = delete;
  CFilePro& operator=(const CFilePro&) = delete;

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
  std::unique_ptr<CRecordFile> m_pcFile;  // owned; the file and its flush helper
};

#endif  // RECORDTRANSFER_FILEPRO_H
