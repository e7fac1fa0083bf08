// The record file reader: CFilePro and CFileProcess reading a header and
// frames from arbitrary bytes, the transfer's frame reader going past damage
// in them, and rectool's inspect command on the same file.
#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "commands/Commands.h"
#include "record/RecordFrameReader.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/FileProcess.h"

namespace {

// Reads the whole file through one of the two file classes, with a payload
// buffer smaller than the largest frame so that the size check is met too.
template <typename TFile>
void ReadAll(const std::wstring& path, unsigned int dwBufSize) {
  TFile file;
  unsigned int dwSize = 0;
  if (file.Open(path.c_str(), 1, dwSize) != 0) return;
  TMcFileHdr hdr;
  if (file.Read(&hdr) == 0) {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[dwBufSize]);
    TMCFRAMEHDR frame;
    for (int i = 0; i < 100000; ++i) {
      if (file.Read(&frame, buf.get(), dwBufSize) != 0) break;
      // The payload claimed must fit what was handed in.
      if (frame.dwDataLen > dwBufSize) __builtin_trap();
    }
  }
  file.Close();
}

// The transfer's reader: every frame it hands on is whole and within the
// limit, each starts after the last, and reading ends at the end of the file
// (whatever the damage) or at a read error.
void ReadPastDamage(const std::string& path, u32 dwMaxFrame) {
  CRecordFrameReader reader;
  if (!reader.Open(path, MC_FILE_HDR_DISK_SIZE, dwMaxFrame)) return;
  TMCFRAMEHDR frame;
  u64 qwLast = MC_FILE_HDR_DISK_SIZE;
  CRecordFrameReader::Result r;
  while ((r = reader.Next(&frame)) == CRecordFrameReader::kFrame) {
    if (frame.dwDataLen == 0 || frame.dwDataLen > dwMaxFrame || frame.pData == nullptr) __builtin_trap();
    if (frame.dwVer != 1 || frame.dwSize != MC_FRAME_HDR_DISK_SIZE) __builtin_trap();
    if (reader.Position() <= qwLast || reader.Position() > reader.FileSize()) __builtin_trap();
    qwLast = reader.Position();
  }
  if (r != CRecordFrameReader::kReadError && reader.FileSize() >= MC_FILE_HDR_DISK_SIZE &&
      reader.Position() != reader.FileSize()) {
    __builtin_trap();  // bytes neither read nor counted as passed over
  }
}

}  // namespace

RT_FUZZ_TARGET(record_file) {
  fuzzutil::QuietLog();
  const std::string path = fuzzutil::WriteScratch("record.tmp", data, size);
  const std::wstring wpath = plat::Utf8ToWide(path.c_str());
  ReadAll<CFilePro>(wpath, 4096);
  ReadAll<CFileProcess>(wpath, 4096);
  ReadPastDamage(path, 4096);
  CmdInspect({path, "--json"});
  CmdInspect({path, "--frames"});
  return 0;
}
