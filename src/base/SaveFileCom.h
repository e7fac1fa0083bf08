// CSaveFileCom: debugging aid that dumps a limited number of buffers to a
// data file and, per buffer, a line "size,tick_ms" to "<name>.csv".
#ifndef RT_BASE_SAVEFILECOM_H
#define RT_BASE_SAVEFILECOM_H

#include <string>

#include "base/Platform.h"
#include "recordtransfer/rt_types.h"

class CSaveFileCom {
 public:
  CSaveFileCom();
  ~CSaveFileCom();
  CSaveFileCom(const CSaveFileCom&) = delete;
  CSaveFileCom& operator=(const CSaveFileCom&) = delete;

  // Names the files (UTF-8 path); closes earlier files first.
  void Create(const char* pFileName);
  // Arms the saver for dwCount more buffers.
  void SetSaveCount(u32 dwCount) { m_dwSaveCount = dwCount; }
  u32 GetSaveCount() const { return m_dwSaveCount; }
  // Appends one buffer (bSaveData) and its length line (bSaveLen) while
  // armed; closes both files after the last one.
  void SaveToFile(const u8* pBuf, u32 dwSize, BOOL32 bSaveLen, BOOL32 bSaveData);
  void Close();

 private:
  void CloseFiles();

  u32 m_dwSaveCount = 0;
  std::string m_strDataName;  // empty: no name
  std::string m_strLenName;
  plat::FileHandle m_hDataFile = plat::kNoFile;
  plat::FileHandle m_hLenFile = plat::kNoFile;
};

#endif  // RT_BASE_SAVEFILECOM_H
