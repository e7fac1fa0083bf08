// CFileProcess: the record container file on a standard stream, flushed
// after every write so a failure is reported by the write that met it.
// Same interface and codes as CFilePro, without flush policy or end flag;
// a read that finds no data returns 65532. Exported for hosts; the library
// itself uses CFilePro.
#ifndef RECORDTRANSFER_FILEPROCESS_H
#define RECORDTRANSFER_FILEPROCESS_H

#include <memory>

#include "recordtransfer/rt_records.h"
#include "recordtransfer/rt_results.h"

class CRecordStream;

class RT_API CFileProcess {
 public:
  typedef TRtWaveFormat TWaveFormat;

  CFileProcess();
  ~CFileProcess();
  // A copy would share (and close twice) the stream.
  CFileProcess(const CFileProcess&) = delete;
  CFileProcess& operator=(const CFileProcess&) = delete;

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
  std::unique_ptr<CRecordStream> m_pcFile;  // owned; the stream
};

#endif  // RECORDTRANSFER_FILEPROCESS_H
