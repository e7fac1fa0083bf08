/*
 * Gives hosts the record file calls by passing each one unchanged to the CRecordFile built with
 * the object. Every result code, the open or closed state and the flush policy therefore live in
 * that one CRecordFile. Calls follow its order: Open or OpenWav first, then reads or writes, then
 * Close.
 */
#include "recordtransfer/FilePro.h"

#include "record/RecordFile.h"

// The CRecordFile exists from construction on, so every method below calls through m_pcFile
// without a null check.
CFilePro::CFilePro() : m_pcFile(new CRecordFile) {}

CFilePro::~CFilePro() = default;

u16 CFilePro::Open(const wchar_t* pwcFileName, int bRead) { return m_pcFile->Open(pwcFileName, bRead); }

u16 CFilePro::Open(const wchar_t* pwcFileName, int bRead, unsigned int& dwFileSize) {
  return m_pcFile->Open(pwcFileName, bRead, dwFileSize);
}

u16 CFilePro::OpenWav(const wchar_t* pwcFileName, TWaveFormat* pwf, int bRead) {
  return m_pcFile->OpenWav(pwcFileName, pwf, bRead);
}

u16 CFilePro::Close() { return m_pcFile->Close(); }

u16 CFilePro::Read(unsigned char* pBuf, unsigned int dwLen, unsigned int* pdwRead) {
  return m_pcFile->Read(pBuf, dwLen, pdwRead);
}

u16 CFilePro::Read(TMcFileHdr* ptHdr) { return m_pcFile->Read(ptHdr); }

u16 CFilePro::Read(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwBufSize) {
  return m_pcFile->Read(ptFrame, pBuf, dwBufSize);
}

u16 CFilePro::Write(unsigned char* pBuf, unsigned int dwLen) { return m_pcFile->Write(pBuf, dwLen); }

u16 CFilePro::Write(TMcFileHdr* ptHdr) { return m_pcFile->Write(ptHdr); }

u16 CFilePro::Write(TMCFRAMEHDR* ptFrame, unsigned char* pBuf, unsigned int dwLen) {
  return m_pcFile->Write(ptFrame, pBuf, dwLen);
}

u16 CFilePro::Flush() { return m_pcFile->Flush(); }

int CFilePro::IsFileEnd() { return m_pcFile->IsFileEnd(); }

u16 CFilePro::SetFlushInterval(int bEnable, unsigned int dwFlushSize, unsigned int dwFlushTimeMs) {
  return m_pcFile->SetFlushInterval(bEnable, dwFlushSize, dwFlushTimeMs);
}
