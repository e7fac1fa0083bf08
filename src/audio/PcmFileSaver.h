// CPcmFileSaver: dumps of a PCM converter's input and output blocks, for
// diagnosis. Writes only while armed (SetSavePcm of the resampler).
#ifndef RT_AUDIO_PCMFILESAVER_H
#define RT_AUDIO_PCMFILESAVER_H

#include <memory>
#include <string>

#include "recordtransfer/rt_types.h"

class CSaveFileCom;

class CPcmFileSaver {
 public:
  CPcmFileSaver();
  virtual ~CPcmFileSaver();
  CPcmFileSaver(const CPcmFileSaver&) = delete;
  CPcmFileSaver& operator=(const CPcmFileSaver&) = delete;

  // Hands a block to the input (bInput) or output saver (data file only).
  void SavePcm(BOOL32 bInput, const u8* pbyBuf, u32 dwLen);

  // Directory (UTF-8) that receives the dumps of every saver of the process;
  // empty (the default) means the current directory.
  static void SetDumpDir(const char* pchDirUtf8);
  static std::string GetDumpDir();

 protected:
  // Points the saver at a file in the dump directory and arms it for dwFrames blocks.
  void ArmSaver(BOOL32 bInput, const char* pchFileName, u32 dwFrames);
  void CloseSavers();

  std::unique_ptr<CSaveFileCom> m_pcInSaver;
  std::unique_ptr<CSaveFileCom> m_pcOutSaver;
  char m_achInName[256] = {0};
  char m_achOutName[256] = {0};
};

#endif  // RT_AUDIO_PCMFILESAVER_H
