// CRecordStream: the record container file on a standard stream, flushed
// after every write so a failure is reported by the write that met it.
// Same interface and codes as CRecordFile, without flush policy or end flag;
// a read that finds no data returns 65532. Behind the exported
// CFileProcess; the library itself uses CRecordFile.
#ifndef RT_RECORD_RECORDSTREAM_H
#define RT_RECORD_RECORDSTREAM_H

#include <stdio.h>

#include "recordtransfer/rt_records.h"

class CRecordStream {
 public:
  typedef TRtWaveFormat TWaveFormat;

  CRecordStream();
  ~CRecordStream();
  // A copy would share (and close twice) the stream.
  CRecordStream(const CRecordStream&) = delete;
  CRecordStream& operator=(const CRecordStream&) = delete;

  u16 Open(const wchar_t* pwcFileName, int bRead);
  u16 Open(const wchar_t* pwcFileName, int bRead, unsigned int& dwFileSize);
  u16 OpenWav(const wchar_t* pwcFileName, TWaveFormat* pwf, int bRead);
  u16 Close();

  u16 Read(unsigned char* pBuf, unsigned int dwLen, unsigned int* pdwRead);
  u16 Read(TMcFileHdr* ptHdr);
  u16 Read(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwBufSize);
  u16 Write(unsigned char* pBuf, unsigned int dwLen);
  u16 Write(TMcFileHdr* ptHdr);
  u16 Write(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwLen);

 private:
  u16 OpenImpl(const wchar_t* pwcFileName, int bRead, unsigned int* pdwFileSize);
  u16 WriteBytes(const unsigned char* pBuf, unsigned int dwLen);
  u16 ReadExact(unsigned char* pBuf, unsigned int dwLen);
  void CloseQuietly();

  FILE* m_pFile;  // the stream; null while closed
  BOOL32 m_bOpen;
  BOOL32 m_bRead;
  u32 m_dwFileSize;
  BOOL32 m_bWav;
  u64 m_qwPos;    // write position: where a failed write is cut back to
  wchar_t m_awcFileName[MAX_MC_PATH];  // the open file, for cutting back
};

#endif  // RT_RECORD_RECORDSTREAM_H
