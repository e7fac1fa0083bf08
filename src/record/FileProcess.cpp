/*
 * Offers the open, read, write and close calls of CFilePro, but passes each one unchanged to the
 * CRecordStream built with the object. Results and file state come from that stream, and the calls
 * keep its order: open first, then reads or writes, then Close.
 */
#include "recordtransfer/FileProcess.h"

#include "record/RecordStream.h"

// The stream is created here and lives as long as the object, so each forwarding call uses
// m_pcFile without a null check.
CFileProcess::CFileProcess() : m_pcFile(new CRecordStream) {}

CFileProcess::~CFileProcess() = default;

u16 CFileProcess::Open(const wchar_t* pwcFileName, int bRead) { return m_pcFile->Open(pwcFileName, bRead); }

u16 CFileProcess::Open(const wchar_t* pwcFileName, int bRead, unsigned int& dwFileSize) {
  return m_pcFile->Open(pwcFileName, bRead, dwFileSize);
}

u16 CFileProcess::OpenWav(const wchar_t* pwcFileName, TWaveFormat* pwf, int bRead) {
  return m_pcFile->OpenWav(pwcFileName, pwf, bRead);
}

u16 CFileProcess::Close() { return m_pcFile->Close(); }

u16 CFileProcess::Read(unsigned char* pBuf, unsigned int dwLen, unsigned int* pdwRead) {
  return m_pcFile->Read(pBuf, dwLen, pdwRead);
}

u16 CFileProcess::Read(TMcFileHdr* ptHdr) { return m_pcFile->Read(ptHdr); }

u16 CFileProcess::Read(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwBufSize) {
  return m_pcFile->Read(ptFrame, pBuf, dwBufSize);
}

u16 CFileProcess::Write(unsigned char* pBuf, unsigned int dwLen) { return m_pcFile->Write(pBuf, dwLen); }

u16 CFileProcess::Write(TMcFileHdr* ptHdr) { return m_pcFile->Write(ptHdr); }

u16 CFileProcess::Write(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwLen) {
  return m_pcFile->Write(ptFrame, pBuf, dwLen);
}
