/*
 * Keeps one input and one output dump file per converter, with a single dump directory shared by
 * the whole process under a mutex. ArmSaver names and arms a saver, SavePcm feeds it blocks, and
 * CloseSavers closes both.
 */
#include "audio/PcmFileSaver.h"

#include <cstring>
#include <mutex>

#include "base/SaveFileCom.h"

namespace {

// The dump directory of the process; set by the host, read when a dump is armed.
std::mutex g_dumpDirLock;
std::string& DumpDir() {
  static std::string s_strDir;
  return s_strDir;
}

}  // namespace

CPcmFileSaver::CPcmFileSaver() : m_pcInSaver(new CSaveFileCom), m_pcOutSaver(new CSaveFileCom) {}

CPcmFileSaver::~CPcmFileSaver() = default;

void CPcmFileSaver::SavePcm(BOOL32 bInput, const u8* pbyBuf, u32 dwLen) {
  CSaveFileCom* pcSaver = bInput ? m_pcInSaver.get() : m_pcOutSaver.get();
  pcSaver->SaveToFile(pbyBuf, dwLen, FALSE, TRUE);
}

void CPcmFileSaver::SetDumpDir(const char* pchDirUtf8) {
  std::lock_guard<std::mutex> guard(g_dumpDirLock);
  // A null directory is stored as empty, which ArmSaver then treats as the current directory.
  DumpDir() = pchDirUtf8 != nullptr ? pchDirUtf8 : "";
}

std::string CPcmFileSaver::GetDumpDir() {
  std::lock_guard<std::mutex> guard(g_dumpDirLock);
  return DumpDir();
}

void CPcmFileSaver::ArmSaver(BOOL32 bInput, const char* pchFileName, u32 dwFrames) {
  std::string strPath = GetDumpDir();
  // An empty directory stays empty, so the bare file name is used. "/d" plus "x.pcm" becomes
  // "/d/x.pcm".
  if (!strPath.empty() && strPath.back() != '/') {
    strPath += '/';
  }
  strPath += pchFileName;
  char* pchName = bInput ? m_achInName : m_achOutName;
  // Paths longer than 255 bytes are cut. Both name arrays have one size, so the input array's size
  // bounds either.
  std::strncpy(pchName, strPath.c_str(), sizeof(m_achInName) - 1);
  pchName[sizeof(m_achInName) - 1] = '\0';
  CSaveFileCom* pcSaver = bInput ? m_pcInSaver.get() : m_pcOutSaver.get();
  pcSaver->Create(pchName);
  pcSaver->SetSaveCount(dwFrames);
}

void CPcmFileSaver::CloseSavers() {
  m_pcInSaver->Close();
  m_pcOutSaver->Close();
}
