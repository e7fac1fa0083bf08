// Disk full and write errors while recording: the recorder answers 104 and
// stops, the file keeps every complete frame and nothing of the failed one,
// and the host can start a new recording at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "base/TestDir.h"
#include "record/RecordTestUtil.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/rt_results.h"
#include "reliability/ReliabilityUtil.h"

namespace {

using reltest::EndsWith;
using reltest::WriteFaults;

struct RecordFault {
  const char* name;
  int error;        // errno of the failing writes
  int acceptPart;   // the failing write stores size / acceptPart bytes (0: none)
};

void PrintTo(const RecordFault& f, std::ostream* os) { *os << f.name; }

class RecordFaults : public ::testing::TestWithParam<RecordFault> {
 protected:
  // Frames of distinct sizes and contents, so a misplaced byte shows.
  std::vector<u8> Payload(u32 i) { return std::vector<u8>(200 + 37 * i, static_cast<u8>(0x40 + i)); }

  // Reads a record file back: the payloads of its whole frames, and whether
  // it ended exactly after the last one.
  std::vector<std::vector<u8>> ReadBack(const std::string& path, bool* whole) {
    std::vector<std::vector<u8>> out;
    CFilePro file;
    std::wstring w = plat::Utf8ToWide(path.c_str());
    EXPECT_EQ(file.Open(w.c_str(), 1), 0) << path;
    TMcFileHdr hdr;
    EXPECT_EQ(file.Read(&hdr), 0);
    std::vector<u8> buf(1 << 16);
    TMCFRAMEHDR f;
    while (file.Read(&f, buf.data(), static_cast<u32>(buf.size())) == 0) {
      out.emplace_back(buf.begin(), buf.begin() + f.dwDataLen);
    }
    *whole = file.IsFileEnd() != 0;
    file.Close();
    return out;
  }

  TestDir dir;
};

TEST_P(RecordFaults, FileKeepsEveryCompleteFrameAndANewRecordingStarts) {
  const RecordFault fault = GetParam();
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  std::wstring base = plat::Utf8ToWide(dir.File("rec").c_str());
  ASSERT_EQ(facade.SetParam(MakeFileHdr(), &base[0]), 0);
  ASSERT_EQ(facade.Start(TRUE), 0);

  const u32 kGood = 5;
  std::vector<std::vector<u8>> payloads;
  for (u32 i = 0; i < kGood; ++i) {
    payloads.push_back(Payload(i));
    TMCFRAMEHDR f = MakeFrame(i % 2 == 0, 0, i / 2 + 1, payloads.back());
    ASSERT_EQ(facade.SetData(&f), 0) << i;
  }
  {
    WriteFaults faults([&](const std::string& path, size_t size, size_t* accept) {
      if (!EndsWith(path, ".tmp")) return 0;
      *accept = fault.acceptPart ? size / fault.acceptPart : 0;
      return fault.error;
    });
    std::vector<u8> doomed = Payload(kGood);
    TMCFRAMEHDR f = MakeFrame(true, 1, 1, doomed);
    EXPECT_EQ(facade.SetData(&f), RT_REC_WRITE_STOPPED);
    // The recorder has stopped: later frames are not written anywhere.
    TMCFRAMEHDR g = MakeFrame(true, 1, 2, doomed);
    EXPECT_EQ(facade.SetData(&g), 0);
  }
  bool whole = false;
  EXPECT_EQ(ReadBack(dir.File("rec.tmp"), &whole), payloads);
  EXPECT_TRUE(whole) << "the file must end after the last complete frame";

  // The host starts a new recording; its frames reach the new file.
  std::wstring base2 = plat::Utf8ToWide(dir.File("again").c_str());
  ASSERT_EQ(facade.Start(FALSE), 0);
  ASSERT_EQ(facade.SetParam(MakeFileHdr(), &base2[0]), 0);
  ASSERT_EQ(facade.Start(TRUE), 0);
  std::vector<u8> next = Payload(1);
  TMCFRAMEHDR f = MakeFrame(true, 0, 1, next);
  EXPECT_EQ(facade.SetData(&f), 0);
  ASSERT_EQ(facade.Start(FALSE), 0);
  EXPECT_EQ(ReadBack(dir.File("again.tmp"), &whole), std::vector<std::vector<u8>>{next});
  EXPECT_TRUE(whole);
}

INSTANTIATE_TEST_SUITE_P(Faults, RecordFaults,
                         ::testing::Values(RecordFault{"DiskFull", ENOSPC, 0}, RecordFault{"DiskFullPartWay", ENOSPC, 2},
                                           RecordFault{"IoError", EIO, 0}, RecordFault{"IoErrorPartWay", EIO, 3}),
                         [](const ::testing::TestParamInfo<RecordFault>& info) { return info.param.name; });

// The disk fills while the header of the next numbered file is written: the
// frame that made the switch is kept in the first file, the recorder answers
// 104 and a new recording can start.
TEST(RecordFaultsAtSwitch, FullDiskAtTheNextFileStopsCleanly) {
  TestDir dir;
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  std::wstring base = plat::Utf8ToWide(dir.File("rec").c_str());
  ASSERT_EQ(facade.SetParam(MakeFileHdr(1000), &base[0]), 0);
  ASSERT_EQ(facade.Start(TRUE), 0);
  std::vector<u8> small(300, 1);
  TMCFRAMEHDR f = MakeFrame(true, 0, 1, small);
  ASSERT_EQ(facade.SetData(&f), 0);
  std::vector<u8> big(800, 2);
  TMCFRAMEHDR g = MakeFrame(true, 0, 2, big);
  {
    WriteFaults faults([](const std::string& path, size_t, size_t*) { return EndsWith(path, "-1.tmp") ? ENOSPC : 0; });
    EXPECT_EQ(facade.SetData(&g), RT_REC_WRITE_STOPPED);
  }
  CFilePro file;
  std::wstring first = plat::Utf8ToWide(dir.File("rec.tmp").c_str());
  ASSERT_EQ(file.Open(first.c_str(), 1), 0);
  TMcFileHdr hdr;
  ASSERT_EQ(file.Read(&hdr), 0);
  std::vector<u8> buf(4096);
  TMCFRAMEHDR r;
  ASSERT_EQ(file.Read(&r, buf.data(), 4096), 0);
  ASSERT_EQ(file.Read(&r, buf.data(), 4096), 0);
  EXPECT_EQ(r.dwDataLen, 800u);
  EXPECT_NE(file.Read(&r, buf.data(), 4096), 0);
  EXPECT_TRUE(file.IsFileEnd());
  file.Close();

  ASSERT_EQ(facade.Start(FALSE), 0);
  std::wstring base2 = plat::Utf8ToWide(dir.File("again").c_str());
  ASSERT_EQ(facade.SetParam(MakeFileHdr(), &base2[0]), 0);
  EXPECT_EQ(facade.Start(TRUE), 0);
  EXPECT_EQ(facade.SetData(&f), 0);
}

// A header that cannot be written: SetParam reports it (202), Start refuses
// the unready recorder, and the next SetParam on a healthy disk records.
TEST(RecordFaultsAtStart, UnwritableHeaderIsReportedAndRecoverable) {
  TestDir dir;
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  std::wstring base = plat::Utf8ToWide(dir.File("rec").c_str());
  {
    WriteFaults faults([](const std::string& path, size_t, size_t*) { return EndsWith(path, ".tmp") ? EIO : 0; });
    EXPECT_EQ(facade.SetParam(MakeFileHdr(), &base[0]), RT_ERR_WRITE_HDR);
    EXPECT_NE(facade.Start(TRUE), 0);
  }
  std::vector<u8> payload(100, 3);
  TMCFRAMEHDR f = MakeFrame(true, 0, 1, payload);
  ASSERT_EQ(facade.SetParam(MakeFileHdr(), &base[0]), 0);
  ASSERT_EQ(facade.Start(TRUE), 0);
  EXPECT_EQ(facade.SetData(&f), 0);
  ASSERT_EQ(facade.Start(FALSE), 0);
  EXPECT_EQ(plat::FileSizeOfPath(dir.File("rec.tmp")), 156 + 108 + 100);
}

}  // namespace
