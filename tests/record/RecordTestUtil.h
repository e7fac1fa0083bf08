// Helpers shared by the recording tests: frames, wide paths, byte access and
// a file size limit that makes writes fail part-way (as a full disk does).
#ifndef RT_TESTS_RECORD_RECORDTESTUTIL_H
#define RT_TESTS_RECORD_RECORDTESTUTIL_H

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/TestDir.h"
#include "recordtransfer/rt_records.h"

inline std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline u32 Le32At(const std::string& bytes, size_t offset) {
  u32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<u8>(bytes.at(offset + i));
  return v;
}

inline TMcFileHdr MakeFileHdr(u32 dwMaxSize = 0) {
  TMcFileHdr t;
  std::memset(&t, 0, sizeof(t));
  t.dwVer = 1;
  t.dwSize = 156;
  t.dwWidth = 1280;
  t.dwHeight = 720;
  t.dwFrameRate = 25;
  t.dwMaxSizePerMp4 = dwMaxSize;
  t.dwMode = 1;
  for (u32 i = 0; i < 32; ++i) t.adwReserved[i] = 0xA0 + i;
  return t;
}

// A frame over `payload` (kept by the caller).
inline TMCFRAMEHDR MakeFrame(bool bVideo, u32 dwPort, u32 dwFrameID, std::vector<u8>& payload,
                             bool bKey = true) {
  TMCFRAMEHDR f;
  std::memset(&f, 0, sizeof(f));
  f.dwVer = 1;
  f.dwSize = 108;
  f.dwDecPort = dwPort;
  f.bVideo = bVideo ? 1 : 0;
  f.dwPayloadType = bVideo ? 106 : 97;
  f.dwFrameID = dwFrameID;
  f.dwReserved1 = 0x1234 + dwPort;
  f.pData = payload.data();
  f.dwDataLen = static_cast<u32>(payload.size());
  f.dwTimeStamp = 1000 + dwFrameID * 40;
  f.bKeyFrame = bKey ? 1 : 0;
  f.dwWidth = bVideo ? 1280 : 0;
  f.dwHeight = bVideo ? 720 : 16;
  return f;
}

// While alive, no file of this process may grow beyond `bytes`; a write
// crossing it stores what fits and then fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_;
  void (*old_handler_)(int);
};

#endif  // RT_TESTS_RECORD_RECORDTESTUTIL_H
