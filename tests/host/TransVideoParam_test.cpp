// A host choosing the transfer's picture: which records the library takes.
#include "recordtransfer/recordtransfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/HexLayout.h"

namespace {

// Builds a version-1 record whose dwSize is the full struct size. Each failing case below departs
// from a valid record in one field.
TRtTransVideoParam Param(u32 w, u32 h, u32 fps, u32 kbps, u32 layoutType) {
  TRtTransVideoParam p{};
  p.dwVer = 1;
  p.dwSize = sizeof(p);
  p.dwWidth = w;
  p.dwHeight = h;
  p.dwFrameRate = fps;
  p.dwBitrateKbps = kbps;
  p.dwLayoutType = layoutType;
  return p;
}

TEST(TransVideoParam, OnlyRecordsWithinTheLimitsAreTaken) {
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("rt_host_video_param_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string tmp = (dir / "session.tmp").string();
  // The transfer source is the golden two-stream recording from the host tests, written out as a
  // .tmp file.
  std::ofstream(tmp, std::ios::binary) << ParseHexLayout(RT_SOURCE_DIR "/tests/host/data/two_stream_session.hex");

  CZovRecordTransfer facade;
  const TRtTransVideoParam ok = Param(1280, 720, 30, 0, 0);
  // Until Init has run, the facade answers RT_ERR_NO_TRANSFER.
  EXPECT_EQ(facade.SetTransVideoParam(&ok), RT_ERR_NO_TRANSFER);  // before Init
  ASSERT_EQ(facade.Init(), 0);
  // After Init but before SetDstFilePath there is no transfer to apply the picture to, so the
  // answer is RT_ERR_GENERIC.
  EXPECT_EQ(facade.SetTransVideoParam(&ok), RT_ERR_GENERIC);  // no transfer prepared
  std::wstring wtmp(tmp.begin(), tmp.end());
  std::wstring wdir = dir.wstring() + L"/";
  // The destination directory string ends in a slash.
  ASSERT_EQ(facade.SetDstFilePath(wtmp.c_str(), &wdir[0]), 0);

  TRtTransVideoParam v2 = ok;
  v2.dwVer = 2;
  TRtTransVideoParam shortRecord = ok;
  shortRecord.dwSize = 24;
  // The table shows the limits by example. Even sizes from 160x90 to 1920x1088 pass, and 158 wide
  // fails. Frame rates 15, 25 and 30 pass; 0, 24 and 60 fail. Bit rates 0, 64 and 20000 pass; 10
  // and 30000 fail. Layout types 0 to 2 pass and 3 fails. The record must be version 1 and not
  // shortened to 24 bytes.
  struct Case {
    const char* what;
    TRtTransVideoParam param;
    u16 result;
  } const kCases[] = {
      {"720p30, scaled bit rate", ok, RT_OK},
      {"smallest", Param(160, 90, 15, 64, 2), RT_OK},
      {"largest", Param(1920, 1088, 25, 20000, 1), RT_OK},
      {"the defaults", Param(1920, 1080, 15, 0, 0), RT_OK},
      {"version 2", v2, RT_ERR_GENERIC},
      {"24 bytes", shortRecord, RT_ERR_GENERIC},
      {"odd width", Param(1281, 720, 15, 0, 0), RT_ERR_GENERIC},
      {"odd height", Param(1280, 721, 15, 0, 0), RT_ERR_GENERIC},
      {"3840x2160: beyond the compositor", Param(3840, 2160, 15, 0, 0), RT_ERR_GENERIC},
      {"too small", Param(158, 90, 15, 0, 0), RT_ERR_GENERIC},
      {"no size", Param(0, 0, 15, 0, 0), RT_ERR_GENERIC},
      {"24 fps", Param(1280, 720, 24, 0, 0), RT_ERR_GENERIC},
      {"0 fps", Param(1280, 720, 0, 0, 0), RT_ERR_GENERIC},
      {"60 fps", Param(1280, 720, 60, 0, 0), RT_ERR_GENERIC},
      {"10 kbit/s", Param(1280, 720, 15, 10, 0), RT_ERR_GENERIC},
      {"30000 kbit/s", Param(1280, 720, 15, 30000, 0), RT_ERR_GENERIC},
      {"layout type 3", Param(1280, 720, 15, 0, 3), RT_ERR_GENERIC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(facade.SetTransVideoParam(&c.param), c.result);
  }
  // A null record is refused like an invalid one.
  EXPECT_EQ(facade.SetTransVideoParam(nullptr), RT_ERR_GENERIC);
  facade.Destroy();
  std::filesystem::remove_all(dir);
}

}  // namespace
