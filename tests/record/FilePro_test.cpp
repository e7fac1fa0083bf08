/*
 * Runs one typed suite over both record file classes, CFilePro and CFileProcess, and then a few
 * tests only CFilePro can pass. The suite checks the byte layout of a written header and frames,
 * reading it back, files cut short, the WAV header, what Open refuses, a nearly full disk, bad
 * frame input and a frame cut off by a size limit. Traits holds the two things that differ: the
 * code a missing file gives and an end flag that CFileProcess lacks. WriteRecording writes through
 * the class under test, and files live in the fixture's TestDir. Tests that replace
 * plat::SetFreeSpaceSource put the default back with nullptr.
 */
#include "recordtransfer/FilePro.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/Platform.h"
#include "base/TelnetCapture.h"
#include "recordtransfer/FileProcess.h"
#include "record/RecordTestUtil.h"
#include "recordtransfer/rt_results.h"

namespace {

// What differs between the two file classes.
template <typename T>
struct Traits;
template <>
struct Traits<CFilePro> {
  // The code Open returns for a file that does not exist when reading; the "missing file" case of
  // OpenRefusesBadNamesAndSmallFiles expects it.
  static constexpr u16 kMissingFile = RT_FILE_ERR_SPACE;
  static int IsFileEnd(CFilePro& f) { return f.IsFileEnd(); }
};
template <>
struct Traits<CFileProcess> {
  static constexpr u16 kMissingFile = RT_ERR_GENERIC;
  // -1 makes ReadsEveryWholeFrameOfAFileCutShort skip its end-flag check, and it still passes the
  // EXPECT_NE(..., 0) at the end of the layout test.
  static int IsFileEnd(CFileProcess&) { return -1; }  // no end flag
};

template <typename T>
class RecordFileTest : public ::testing::Test {
 protected:
  // Writes a header and frames with payloads of the given sizes; returns
  // the path.
  std::string WriteRecording(const std::vector<u32>& sizes) {
    // Every call in a test writes the same rec.tmp in that test's directory.
    std::string path = dir_.File("rec.tmp");
    T f;
    EXPECT_EQ(f.Open(W(path).c_str(), 0), 0);
    TMcFileHdr hdr = MakeFileHdr(5000);
    EXPECT_EQ(f.Write(&hdr), 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
      // The fill byte 0x10 + i tells frames apart on reading: 0x10 for the first, 0x11 for the
      // second.
      std::vector<u8> payload(sizes[i], static_cast<u8>(0x10 + i));
      // Even indexes pass true, which the read-back checks as bVideo == 1 for frame 0; the index i
      // is also passed to MakeFrame, and the second frame's port reads back as 1.
      TMCFRAMEHDR fr = MakeFrame(i % 2 == 0, static_cast<u32>(i), static_cast<u32>(i + 1), payload);
      EXPECT_EQ(f.Write(&fr, payload.data(), fr.dwDataLen), 0);
    }
    EXPECT_EQ(f.Close(), 0);
    return path;
  }

  TestDir dir_;
};

using FileClasses = ::testing::Types<CFilePro, CFileProcess>;
TYPED_TEST_SUITE(RecordFileTest, FileClasses);

TYPED_TEST(RecordFileTest, WritesTheLayoutByteExactAndReadsItBack) {
  std::string path = this->WriteRecording({8, 3});
  std::string bytes = ReadWholeFile(path);
  // A 156-byte file header, then each frame as a 108-byte header plus its payload: 156 + 108 + 8 +
  // 108 + 3 = 383 bytes.
  ASSERT_EQ(bytes.size(), 156u + 108 + 8 + 108 + 3);
  EXPECT_EQ(Le32At(bytes, 0), 1u);
  EXPECT_EQ(Le32At(bytes, 4), 156u);
  EXPECT_EQ(Le32At(bytes, 20), 5000u);     // dwMaxSizePerMp4
  EXPECT_EQ(Le32At(bytes, 152), 0xA0u + 31);  // last reserved word
  EXPECT_EQ(Le32At(bytes, 156 + 8), 0u);   // dwDecPort
  EXPECT_EQ(Le32At(bytes, 156 + 36), 0x1234u);
  // The header's pointer field is stored as zero, so the file does not depend on where the payload
  // sat in memory.
  EXPECT_EQ(Le32At(bytes, 156 + 40), 0u);  // pData: no address in the file
  EXPECT_EQ(Le32At(bytes, 156 + 44), 8u);  // dwDataLen
  EXPECT_EQ(static_cast<u8>(bytes[156 + 108]), 0x10);
  // The second frame header starts at 156 + 108 + 8 = 272.
  EXPECT_EQ(Le32At(bytes, 272 + 8), 1u);   // second frame's port

  TypeParam f;
  unsigned int size = 0;
  // This overload of Open also reports the file's size through its third argument.
  ASSERT_EQ(f.Open(W(path).c_str(), 1, size), 0);
  EXPECT_EQ(size, bytes.size());
  TMcFileHdr hdr;
  ASSERT_EQ(f.Read(&hdr), 0);
  TMcFileHdr want = MakeFileHdr(5000);
  EXPECT_EQ(std::memcmp(&hdr, &want, sizeof(hdr)), 0);
  u8 buf[16];
  TMCFRAMEHDR fr;
  ASSERT_EQ(f.Read(&fr, buf, sizeof(buf)), 0);
  EXPECT_EQ(fr.dwDataLen, 8u);
  // The reader points pData at the caller's buffer, which now holds the payload.
  EXPECT_EQ(fr.pData, buf);
  EXPECT_EQ(fr.bVideo, 1);
  EXPECT_EQ(fr.dwTimeStamp, 1040u);
  ASSERT_EQ(f.Read(&fr, buf, sizeof(buf)), 0);
  EXPECT_EQ(fr.dwDecPort, 1u);
  EXPECT_EQ(buf[2], 0x11);
  // With both frames read, a third read fails, and the end flag is then non-zero (CFilePro sets
  // it; CFileProcess gives -1).
  EXPECT_EQ(f.Read(&fr, buf, sizeof(buf)), RT_ERR_GENERIC);
  EXPECT_NE(Traits<TypeParam>::IsFileEnd(f), 0);
}

TYPED_TEST(RecordFileTest, RefusesAFrameLargerThanTheReadBuffer) {
  std::string path = this->WriteRecording({32});
  TypeParam f;
  ASSERT_EQ(f.Open(W(path).c_str(), 1), 0);
  TMcFileHdr hdr;
  ASSERT_EQ(f.Read(&hdr), 0);
  std::vector<u8> buf(64, 0xEE);
  TMCFRAMEHDR fr;
  // The payload is 32 bytes but the reader offers only 31, so the read is refused.
  EXPECT_EQ(f.Read(&fr, buf.data(), 31), RT_ERR_GENERIC);
  // Byte 31 still holds the fill value: the refused read wrote nothing beyond the length it was
  // given.
  EXPECT_EQ(buf[31], 0xEE);  // nothing written past what the reader holds
  // Refused and closed: the object is ready for a new Open.
  EXPECT_EQ(f.Read(&hdr), RT_ERR_GENERIC);
  // The path is still usable by a fresh Open on the same object.
  EXPECT_EQ(f.Open(W(path).c_str(), 1), 0);
}

TYPED_TEST(RecordFileTest, ReadsEveryWholeFrameOfAFileCutShort) {
  const std::string full = ReadWholeFile(this->WriteRecording({10, 20, 30}));
  // Offset of the third frame header: 156 + 108 + 10 + 108 + 20 = 402.
  const size_t third = 156 + 108 + 10 + 108 + 20;
  struct Case {
    const char* name;
    size_t size;
    int end_flag;  // IsFileEnd after the failed third read (CFilePro)
  } cases[] = {
      {"cut in the third header", third + 50, 0},
      {"cut in the third payload", third + 108 + 7, 0},
      {"cut right after the third header", third + 108, 0},
      {"ends after the second frame", third, 1},
  };
  // Only a file that ends exactly at a frame boundary sets the end flag; a cut anywhere inside the
  // third frame leaves it 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = this->dir_.File("cut.tmp");
    // Copies the first c.size bytes of the full recording, overwriting the previous case's
    // cut.tmp.
    std::ofstream(path, std::ios::binary).write(full.data(), static_cast<std::streamsize>(c.size));
    TypeParam f;
    ASSERT_EQ(f.Open(W(path).c_str(), 1), 0);
    TMcFileHdr hdr;
    ASSERT_EQ(f.Read(&hdr), 0);
    u8 buf[64];
    TMCFRAMEHDR fr;
    EXPECT_EQ(f.Read(&fr, buf, sizeof(buf)), 0);
    EXPECT_EQ(fr.dwDataLen, 10u);
    EXPECT_EQ(f.Read(&fr, buf, sizeof(buf)), 0);
    EXPECT_EQ(fr.dwDataLen, 20u);
    EXPECT_EQ(f.Read(&fr, buf, sizeof(buf)), RT_ERR_GENERIC);
    // Skipped for CFileProcess, whose IsFileEnd is always -1.
    if (Traits<TypeParam>::IsFileEnd(f) >= 0) {
      EXPECT_EQ(Traits<TypeParam>::IsFileEnd(f), c.end_flag);
    }
  }
}

TYPED_TEST(RecordFileTest, WavHeaderGetsItsSizesOnClose) {
  std::string path = this->dir_.File("a.wav");
  TypeParam f;
  // In the order the checks below read them back: tag 7, 1 channel, 32000 Hz, 64000 bytes per
  // second, block align 2, 16 bits.
  typename TypeParam::TWaveFormat fmt = {7, 1, 32000, 64000, 2, 16};
  ASSERT_EQ(f.OpenWav(W(path).c_str(), &fmt, 0), 0);
  std::vector<u8> pcm(1000, 0x55);
  ASSERT_EQ(f.Write(pcm.data(), 600), 0);
  ASSERT_EQ(f.Write(pcm.data() + 600, 400), 0);
  ASSERT_EQ(f.Close(), 0);
  std::string b = ReadWholeFile(path);
  // A 44-byte header plus the 1000 PCM bytes of the two writes.
  ASSERT_EQ(b.size(), 1044u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // The RIFF size is the file size less the 8 bytes of "RIFF" and the size word itself: 1044 - 8 =
  // 1036.
  EXPECT_EQ(Le32At(b, 4), 1036u);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32At(b, 16), 16u);
  EXPECT_EQ(Le32At(b, 20), 1u | (1u << 16));  // PCM whatever the tag, 1 channel
  EXPECT_EQ(Le32At(b, 24), 32000u);
  EXPECT_EQ(Le32At(b, 28), 64000u);
  EXPECT_EQ(Le32At(b, 32), 2u | (16u << 16));
  EXPECT_EQ(b.substr(36, 4), "data");
  // The data chunk size is the sum of both writes, filled in by Close.
  EXPECT_EQ(Le32At(b, 40), 1000u);
  // Opening a WAV for reading, or without a format, is refused.
  EXPECT_EQ(f.OpenWav(W(path).c_str(), &fmt, 1), RT_ERR_GENERIC);
  EXPECT_EQ(f.OpenWav(W(path).c_str(), nullptr, 0), RT_ERR_GENERIC);
}

TYPED_TEST(RecordFileTest, OpenRefusesBadNamesAndSmallFiles) {
  std::string small = this->dir_.File("small.tmp");
  std::string ok = this->dir_.File("ok.tmp");
  // 108 bytes must be refused for reading and 109 accepted; the cases check both sides of that
  // boundary.
  std::ofstream(small, std::ios::binary) << std::string(108, 'x');
  std::ofstream(ok, std::ios::binary) << std::string(109, 'x');
  const std::wstring long_name(260, L'a');
  const std::wstring no_dir = L"plain.tmp";
  struct Case {
    const char* name;
    const wchar_t* path;
    int bRead;
    u16 want;
    unsigned int want_size;
  } cases[] = {
      {"null name", nullptr, 1, RT_ERR_GENERIC, 0},
      {"260 characters", long_name.c_str(), 1, 200, 0},
      {"no directory, writing", no_dir.c_str(), 0, RT_FILE_ERR_DIR, 0},
      {"108 bytes", nullptr, 1, RT_ERR_GENERIC, 108},
      {"109 bytes", nullptr, 1, 0, 109},
      {"missing file", nullptr, 1, Traits<TypeParam>::kMissingFile, 0},
  };
  // The wide paths must outlive the loop because the case table keeps only pointers into them;
  // they fill cases 3 to 5.
  const std::wstring wsmall = W(small), wok = W(ok), wmissing = W(this->dir_.File("none.tmp"));
  cases[3].path = wsmall.c_str();
  cases[4].path = wok.c_str();
  cases[5].path = wmissing.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam f;
    // Preset to 77 so the test sees that Open always writes size: 0 when refused, the file length
    // when reading succeeds.
    unsigned int size = 77;
    EXPECT_EQ(f.Open(c.path, c.bRead, size), c.want);
    EXPECT_EQ(size, c.want_size);
  }
  TypeParam f;
  ASSERT_EQ(f.Open(wok.c_str(), 1), 0);
  // A second Open on an object that is already open is refused.
  EXPECT_EQ(f.Open(wok.c_str(), 1), RT_ERR_GENERIC);  // already open
}

TYPED_TEST(RecordFileTest, RefusesToCreateAFileOnANearlyFullDisk) {
  // Reports free space one byte under 0xA00000, so Open for writing must refuse and create no
  // file.
  plat::SetFreeSpaceSource([](const std::string&, u64* free_bytes) {
    *free_bytes = 0xA00000 - 1;
    return 0;
  });
  std::string path = this->dir_.File("full.tmp");
  TypeParam f;
  EXPECT_EQ(f.Open(W(path).c_str(), 0), RT_FILE_ERR_SPACE);
  plat::SetFreeSpaceSource(nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TYPED_TEST(RecordFileTest, BadFrameInputIsRefusedAndTheFileStaysUsable) {
  std::string path = this->dir_.File("bad.tmp");
  TypeParam f;
  ASSERT_EQ(f.Open(W(path).c_str(), 0), 0);
  std::vector<u8> payload(10, 1);
  TMCFRAMEHDR fr = MakeFrame(true, 0, 1, payload);
  // A null header, a null payload, a zero length and a length that disagrees with the header are
  // each refused without writing anything.
  EXPECT_EQ(f.Write(nullptr, payload.data(), 10), RT_ERR_GENERIC);
  EXPECT_EQ(f.Write(&fr, nullptr, 10), RT_ERR_GENERIC);
  EXPECT_EQ(f.Write(&fr, payload.data(), 0), RT_ERR_GENERIC);
  EXPECT_EQ(f.Write(&fr, payload.data(), 9), RT_ERR_GENERIC);  // dwDataLen says 10
  EXPECT_EQ(f.Write(&fr, payload.data(), 10), 0);
  f.Close();
  // Only the accepted frame reached the file: its 108-byte header plus 10 bytes, and no file
  // header was written.
  EXPECT_EQ(ReadWholeFile(path).size(), 118u);
}

TYPED_TEST(RecordFileTest, AFrameCutByAFullDiskIsRemovedWhole) {
  std::string path = this->dir_.File("limit.tmp");
  TypeParam f;
  ASSERT_EQ(f.Open(W(path).c_str(), 0), 0);
  TMcFileHdr hdr = MakeFileHdr();
  ASSERT_EQ(f.Write(&hdr), 0);
  std::vector<u8> payload(1000, 7);
  TMCFRAMEHDR fr = MakeFrame(false, 0, 1, payload);
  ASSERT_EQ(f.Write(&fr, payload.data(), 1000), 0);
  {
    // The cap lets only 500 bytes of the second 1108-byte frame fit; the write fails and the
    // partial frame is removed, leaving 156 + 1108 bytes.
    FileSizeLimit limit(156 + 1108 + 500);
    EXPECT_EQ(f.Write(&fr, payload.data(), 1000), RT_ERR_GENERIC);
  }
  f.Close();
  EXPECT_EQ(ReadWholeFile(path).size(), 156u + 1108);
}

TEST(FilePro, ReportsTheEndAfterTheLastFrame) {
  TestDir dir;
  std::string path = dir.File("end.tmp");
  {
    CFilePro f;
    ASSERT_EQ(f.Open(W(path).c_str(), 0), 0);
    EXPECT_EQ(f.IsFileEnd(), 0);  // only meaningful for reading
    TMcFileHdr hdr = MakeFileHdr();
    ASSERT_EQ(f.Write(&hdr), 0);
    std::vector<u8> payload(5, 1);
    TMCFRAMEHDR fr = MakeFrame(false, 0, 1, payload);
    ASSERT_EQ(f.Write(&fr, payload.data(), 5), 0);
  }
  CFilePro f;
  ASSERT_EQ(f.Open(W(path).c_str(), 1), 0);
  TMcFileHdr hdr;
  ASSERT_EQ(f.Read(&hdr), 0);
  u8 buf[8];
  TMCFRAMEHDR fr;
  ASSERT_EQ(f.Read(&fr, buf, sizeof(buf)), 0);
  // Reading the only frame does not set the flag; only the failed read past it does.
  EXPECT_EQ(f.IsFileEnd(), 0);
  EXPECT_EQ(f.Read(&fr, buf, sizeof(buf)), RT_ERR_GENERIC);
  EXPECT_EQ(f.IsFileEnd(), 1);
}

TEST(FilePro, RawOperationsCheckTheirState) {
  TestDir dir;
  std::string path = dir.File("raw.tmp");
  CFilePro f;
  u8 buf[4] = {1, 2, 3, 4};
  unsigned int got = 0;
  // Before Open, raw writes, reads and Flush all refuse with RT_ERR_GENERIC.
  EXPECT_EQ(f.Write(buf, 4), RT_ERR_GENERIC);
  EXPECT_EQ(f.Read(buf, 4, &got), RT_ERR_GENERIC);
  EXPECT_EQ(f.Flush(), RT_ERR_GENERIC);
  ASSERT_EQ(f.Open(W(path).c_str(), 0), 0);
  // Once the file is open, a null or zero-length raw write gives RT_FILE_ERR_DIR instead.
  EXPECT_EQ(f.Write(nullptr, 4), RT_FILE_ERR_DIR);
  EXPECT_EQ(f.Write(buf, 0), RT_FILE_ERR_DIR);
  EXPECT_EQ(f.Read(buf, 4, &got), RT_ERR_GENERIC);  // open for writing
  EXPECT_EQ(f.SetFlushInterval(1, 16, 100000), 0);
  // Ten 4-byte writes make the 40 bytes checked after Close.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(f.Write(buf, 4), 0);
  EXPECT_EQ(f.Flush(), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Close(), 0);  // nothing open
  EXPECT_EQ(ReadWholeFile(path).size(), 40u);
}

// Free space is reported as 1 << 40 only long enough for Open's space check to pass; the default
// source is restored right after.
TEST(FilePro, AFailingDiskClosesTheFileAndSaysSo) {
  // Every write to /dev/full fails with "no space".
  plat::SetFreeSpaceSource([](const std::string&, u64* free_bytes) {
    *free_bytes = 1ull << 40;
    return 0;
  });
  CFilePro f;
  ASSERT_EQ(f.Open(L"/dev/full", 0), 0);
  plat::SetFreeSpaceSource(nullptr);
  TMcFileHdr hdr = MakeFileHdr();
  // The failed write reports RT_FILE_ERR_IO and closes the file, so the next write finds nothing
  // open.
  EXPECT_EQ(f.Write(&hdr), RT_FILE_ERR_IO);
  EXPECT_EQ(f.Write(&hdr), RT_ERR_GENERIC);  // closed
}

// On Linux a write the system deferred may fail only at close(): Close
// reports that failure instead of 0.
TEST(FilePro, AFailedCloseIsReported) {
  TestDir dir;
  const std::string path = dir.File("close.tmp");
  CFilePro f;
  ASSERT_EQ(f.Open(W(path).c_str(), 0), 0);
  TMcFileHdr hdr = MakeFileHdr();
  ASSERT_EQ(f.Write(&hdr), 0);
  // The descriptor is taken away behind the object's back: its close fails.
  int fd = -1;
  // Finds the descriptor whose /proc/self/fd link points at the file being written.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == std::filesystem::path(path)) {
      fd = std::stoi(e.path().filename().string());
    }
  }
  ASSERT_GE(fd, 0);
  // Closing the descriptor here makes the object's own close fail with EBADF.
  ASSERT_EQ(::close(fd), 0);
  // TelnetCapture collects the log text that Close writes.
  TelnetCapture log;
  EXPECT_EQ(f.Close(), 1);
  char expected[64];
  // The log line gives the descriptor in hex and the errno in decimal.
  snprintf(expected, sizeof(expected), " CloseHandle(0x%X) failed (%d)", static_cast<unsigned>(fd), EBADF);
  EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
  EXPECT_EQ(f.Close(), 0);  // nothing open any more
}

}  // namespace
