/*
 * Dumps a limited number of buffers for debugging. Create names the data file and its "<name>.csv"
 * companion, and SetSaveCount arms the saver. Each SaveToFile call opens the files it needs on
 * first use, appends the buffer and a "size,tick_ms" line, and closes both files when the count
 * reaches zero. Create resets the count through Close, so arm the saver after naming it.
 */
#include "base/SaveFileCom.h"

#include <cstdio>

#include "base/CodecWrapperLog.h"

CSaveFileCom::CSaveFileCom() {}

CSaveFileCom::~CSaveFileCom() { Close(); }

void CSaveFileCom::Create(const char* pFileName) {
  Close();
  if (pFileName == nullptr) {
    LOG_ERROR("Input param is invalid. pFileName=NULL\n");
    return;
  }
  m_strDataName = pFileName;
  m_strLenName = m_strDataName + ".csv";
}

void CSaveFileCom::SaveToFile(const u8* pBuf, u32 dwSize, BOOL32 bSaveLen, BOOL32 bSaveData) {
  // When the saver is disarmed (count 0), or the input is empty or null, nothing is written and no
  // count is used.
  if (pBuf == nullptr || dwSize == 0 || m_dwSaveCount == 0) return;
  if (bSaveData && m_hDataFile == plat::kNoFile) {
    if (m_strDataName.empty()) {
      LOG_ERROR("DataFile has no filename!\n");
      return;
    }
    m_hDataFile = plat::FileOpen(m_strDataName, plat::OpenMode::kCreate);
    if (m_hDataFile == plat::kNoFile) PrintLastError("fopen");
  }
  if (bSaveLen && m_hLenFile == plat::kNoFile) {
    if (m_strLenName.empty()) {
      LOG_ERROR("LenFile has no filename!\n");
      return;
    }
    m_hLenFile = plat::FileOpen(m_strLenName, plat::OpenMode::kCreate);
    if (m_hLenFile == plat::kNoFile) PrintLastError("fopen");
  }
  // The count is used up even when a file failed to open, so a failing file cannot keep the saver
  // armed.
  --m_dwSaveCount;
  if (bSaveData && m_hDataFile != plat::kNoFile) plat::FileWrite(m_hDataFile, pBuf, dwSize);
  if (bSaveLen && m_hLenFile != plat::kNoFile) {
    char achLine[32];
    int n = snprintf(achLine, sizeof(achLine), "%d,%d\n", dwSize, plat::TickCountMs());
    if (n > 0) plat::FileWrite(m_hLenFile, achLine, static_cast<size_t>(n));
  }
  if (m_dwSaveCount == 0) {
    LOG_INFO("save \"%s\" over!\n", m_strDataName.c_str());
    CloseFiles();
  }
}

void CSaveFileCom::CloseFiles() {
  plat::FileClose(m_hDataFile);
  plat::FileClose(m_hLenFile);
  m_hDataFile = plat::kNoFile;
  m_hLenFile = plat::kNoFile;
}

void CSaveFileCom::Close() {
  m_strDataName.clear();
  m_strLenName.clear();
  CloseFiles();
  m_dwSaveCount = 0;
}
