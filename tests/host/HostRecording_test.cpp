// A host's view: only the public header, linked against the shared library.
#include "recordtransfer/recordtransfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/HexLayout.h"

namespace {

// Reads the whole file in binary mode so every byte, zeros included, is compared. A missing file
// gives an empty string, which then fails the size check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Names delivered to OnNewFile; the recording test expects exactly one.
std::vector<std::wstring> g_files;
// Records a name only when all three other arguments match what the test registered: a buffer of
// MAX_MC_PATH wide characters, the temporary-file type, and the user value 42 passed to
// SetNewTmpCB. Any wrong argument therefore shows up as an empty g_files.
void OnNewFile(wchar_t* pwcFileName, u32 dwBufSize, emFileType eType, u32 dwUserData) {
  if (dwBufSize == MAX_MC_PATH * sizeof(wchar_t) && eType == emFileType_Tmp && dwUserData == 42) {
    g_files.push_back(pwcFileName);
  }
}

// Zeroes the whole header so that fields a test leaves unset are written as zero and can match the
// golden layout byte for byte.
TMCFRAMEHDR NewFrame() {
  TMCFRAMEHDR f;
  std::memset(&f, 0, sizeof(f));
  f.dwVer = 1;
  f.dwSize = 108;
  return f;
}

TEST(HostRecording, TwoStreamSessionMatchesTheHandWrittenLayout) {
  // The process id keeps concurrent runs from sharing one directory.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("rt_host_two_stream_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string base = (dir / "session").string();
  std::wstring wbase(base.begin(), base.end());

  CZovRecordTransfer rec;
  ASSERT_EQ(rec.Init(), 0);
  ASSERT_EQ(rec.SetNewTmpCB(OnNewFile, 42), 0);
  TMcFileHdr hdr;
  std::memset(&hdr, 0, sizeof(hdr));
  hdr.dwVer = 1;
  hdr.dwSize = 156;
  hdr.dwWidth = 640;
  hdr.dwHeight = 360;
  hdr.dwFrameRate = 25;
  hdr.dwMode = 1;
  hdr.adwReserved[0] = 0x11223344;
  ASSERT_EQ(rec.SetParam(hdr, &wbase[0]), 0);
  ASSERT_EQ(rec.Start(TRUE), 0);

  u8 video[] = {0, 0, 0, 1};
  TMCFRAMEHDR v = NewFrame();
  v.dwStreamNum = 1;
  v.bVideo = 1;
  v.bModeChange = 1;
  v.dwPayloadType = 106;
  v.dwFrameID = 1;
  v.dwReserved1 = 0xAABBCCDD;
  v.pData = video;
  v.dwDataLen = sizeof(video);
  v.dwTimeStamp = 1000;
  v.bKeyFrame = 1;
  v.dwWidth = 640;
  v.dwHeight = 360;
  v.dwLayoutType = 1;
  EXPECT_EQ(rec.SetData(&v), 0);

  u8 audio[] = {'a', 'b', 'c', 'd', 'e'};
  TMCFRAMEHDR a = NewFrame();
  a.dwDecPort = 1;
  a.dwStreamNum = 1;
  a.bModeChange = 1;
  a.dwPayloadType = 97;
  a.dwFrameID = 1;
  a.dwReserved1 = 0x01020304;
  a.pData = audio;
  a.dwDataLen = 3;
  a.dwTimeStamp = 1010;
  a.dwHeight = 16;
  a.dwPosition = 32;
  a.adwAudPort[0] = 1;
  a.dwReserved3 = 1;
  EXPECT_EQ(rec.SetData(&a), 0);

  // Pauses and resumes between the two audio frames. The golden layout holds exactly three frame
  // records, so the pause itself adds nothing to the file.
  EXPECT_EQ(rec.Pause(TRUE), 0);
  EXPECT_EQ(rec.Pause(FALSE), 0);
  a.bModeChange = 0;
  a.dwFrameID = 2;
  a.pData = audio + 3;
  a.dwDataLen = 2;
  a.dwTimeStamp = 1042;
  EXPECT_EQ(rec.SetData(&a), 0);

  TChannelStatis st;
  ASSERT_EQ(rec.GetStatis(FALSE, 1, st), 0);
  EXPECT_EQ(st.dwSize, 60u);
  EXPECT_EQ(st.dwWrittenFrames, 2u);
  EXPECT_EQ(st.dwAudMode, 16u);
  ASSERT_EQ(rec.Start(FALSE), 0);
  rec.Destroy();

  const std::string golden = ParseHexLayout(RT_SOURCE_DIR "/tests/host/data/two_stream_session.hex");
  // 156 is the file header's dwSize. Each frame record is 108 bytes plus its payload: 108+4 for
  // the video frame, then 108+3 and 108+2 for the two audio frames.
  ASSERT_EQ(golden.size(), 156u + 112 + 111 + 110);
  const std::string written = ReadFile(base + ".tmp");
  ASSERT_EQ(written.size(), golden.size());
  // Compares byte by byte so that a failure reports the first differing offset.
  for (size_t i = 0; i < golden.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned>(static_cast<u8>(written[i])), static_cast<unsigned>(static_cast<u8>(golden[i])))
        << "byte " << i;
  }
  ASSERT_EQ(g_files.size(), 1u);
  // The name is the base path with ".tmp" appended, the same file read back below.
  EXPECT_EQ(g_files[0], wbase + L".tmp");

  // The exported reader gives the frames back.
  CFilePro reader;
  const std::wstring wfile = wbase + L".tmp";
  ASSERT_EQ(reader.Open(wfile.c_str(), 1), 0);
  TMcFileHdr back;
  ASSERT_EQ(reader.Read(&back), 0);
  EXPECT_EQ(back.adwReserved[0], 0x11223344u);
  // Eight bytes hold the largest payload written, the 4-byte video frame.
  u8 buf[8];
  TMCFRAMEHDR f;
  u32 frames = 0;
  while (reader.Read(&f, buf, sizeof(buf)) == 0) ++frames;
  // Reading stops at the first non-zero return, so three frames means every record written came
  // back.
  EXPECT_EQ(frames, 3u);
  EXPECT_EQ(reader.IsFileEnd(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
