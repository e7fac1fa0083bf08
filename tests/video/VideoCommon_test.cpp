// Raw picture helpers: BMP loading (padding, orientation, pixel offset,
// refusals), owned buffers, NV12 conversion.
#include "recordtransfer/rt_results.h"
#include "video/VideoCommon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "video/VideoTestUtil.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Writes x little-endian at byte offset at, as BMP header fields are stored; the vector must
// already hold at + 4 bytes.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A 24-bit BMP whose top half is `top` and bottom half `bottom`.
std::vector<uint8_t> MakeBmp(int w, int h, Rgb top, Rgb bottom, bool topDown, uint32_t gap = 0, int bits = 24) {
  // Rows are padded to a multiple of 4 bytes: a width of 6 gives 18 bytes, rounded to 20, so the
  // loader must skip the padding.
  const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  // 54 is the 14-byte file header plus the 40-byte info header; a gap moves the pixel area so the
  // loader must follow the offset at byte 10 rather than assume 54.
  const uint32_t offset = 54 + gap;
  std::vector<uint8_t> f(offset + row * h, 0);
  f[0] = 'B';
  f[1] = 'M';
  Put32(f, 2, static_cast<uint32_t>(f.size()));
  Put32(f, 10, offset);
  Put32(f, 14, 40);
  Put32(f, 18, static_cast<uint32_t>(w));
  // A negative height marks top-down row order; a positive one stores the last picture row first.
  Put32(f, 22, static_cast<uint32_t>(topDown ? -h : h));
  f[26] = 1;
  f[28] = static_cast<uint8_t>(bits);
  for (int y = 0; y < h; ++y) {  // y: picture row from the top
    const int fileRow = topDown ? y : h - 1 - y;
    const Rgb c = y < h / 2 ? top : bottom;
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[offset + fileRow * row + x * 3];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
  return f;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Integer BT.601 limited-range conversion the loader's output is compared against; for red, Y =
// (66*255 >> 8) + 16 = 81 and U = (-38*4*255 >> 10) + 128 = 90.
uint8_t ExpectY(Rgb c) { return static_cast<uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b) >> 8) + 16); }
uint8_t ExpectU(Rgb c) { return static_cast<uint8_t>(((112 * 4 * c.b - 74 * 4 * c.g - 38 * 4 * c.r) >> 10) + 128); }
uint8_t ExpectV(Rgb c) { return static_cast<uint8_t>(((112 * 4 * c.r - 94 * 4 * c.g - 18 * 4 * c.b) >> 10) + 128); }

class BmpTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = vtest::TestTempDir(); }
  void TearDown() override { FreeRawYuvData(&yuv_); }
  std::wstring Write(const std::vector<uint8_t>& data) {
    const std::string path = dir_ + "/pic.bmp";
    vtest::WriteFile(path, data.data(), data.size());
    return Wide(path);
  }
  u16 Load(const std::wstring& path) {
    BOOL32 reload = TRUE;
    u16 ret = ReadYuvDataFromBmp(&yuv_, path.c_str(), &reload);
    // A successful load must clear the reload flag, so a later call with it skips the file.
    if (ret == 0) EXPECT_EQ(reload, FALSE);
    return ret;
  }

  std::string dir_;
  TRawYuvData yuv_{};
};

const Rgb kRed = {255, 0, 0};
const Rgb kBlue = {0, 0, 255};

TEST_F(BmpTest, ReadsBothRowOrdersWithPaddedRowsAndAnOffsetPixelArea) {
  const struct {
    const char* name;
    int w, h;
    bool topDown;
    uint32_t gap;
  } kCases[] = {
      {"bottom-up, padded rows", 6, 4, false, 0},
      {"top-down", 8, 4, true, 0},
      {"pixel data after a gap", 10, 6, false, 84},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(Write(MakeBmp(c.w, c.h, kRed, kBlue, c.topDown, c.gap))), 0);
    ASSERT_EQ(yuv_.dwWidth, static_cast<u32>(c.w));
    ASSERT_EQ(yuv_.dwHeight, static_cast<u32>(c.h));
    // Y, U and V lie back to back in one I420 block: for 6x4, U starts 24 bytes after Y and V 30
    // bytes after.
    EXPECT_EQ(yuv_.pU, yuv_.pY + c.w * c.h);
    EXPECT_EQ(yuv_.pV, yuv_.pY + c.w * c.h * 5 / 4);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        ASSERT_EQ(yuv_.pY[y * c.w + x], ExpectY(y < c.h / 2 ? kRed : kBlue)) << x << "," << y;
      }
    }
    EXPECT_EQ(yuv_.pU[0], ExpectU(kRed));
    EXPECT_EQ(yuv_.pV[0], ExpectV(kRed));
    // (h/2 - 1) * w/2 is the first sample of the last chroma row, which covers the bottom two
    // picture rows and so must be blue; for 6x4 that is index 3.
    EXPECT_EQ(yuv_.pU[(c.h / 2 - 1) * c.w / 2], ExpectU(kBlue));
  }
}

TEST_F(BmpTest, OddSizesLoseTheirLastColumnAndRow) {
  ASSERT_EQ(Load(Write(MakeBmp(7, 5, kRed, kRed, false))), 0);
  EXPECT_EQ(yuv_.dwWidth, 6u);
  EXPECT_EQ(yuv_.dwHeight, 4u);
}

TEST_F(BmpTest, RefusedFiles) {
  std::vector<uint8_t> good = MakeBmp(4, 4, kRed, kRed, false);
  std::vector<uint8_t> png = good;
  png[0] = 0x89;
  png[1] = 'P';
  std::vector<uint8_t> short54(good.begin(), good.begin() + 54);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> bigOffset = good;
  // The file is 54 + 12*4 = 102 bytes, so offset 1000 lies past its end.
  Put32(bigOffset, 10, 1000);
  std::vector<uint8_t> huge = good;
  // A width of 100000 needs far more row bytes than the 48 the file holds.
  Put32(huge, 18, 100000);
  // The 32-bit case changes only the header's bit count; its rows stay laid out as 24-bit.
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    u16 code;
  } kCases[] = {
      {"54 bytes", short54, RT_BMP_ERR_SIZE},
      {"pixel rows cut short", truncated, RT_BMP_ERR_SIZE},
      {"pixel offset past the end", bigOffset, RT_BMP_ERR_SIZE},
      {"width far beyond the data", huge, RT_BMP_ERR_SIZE},
      {"PNG", png, RT_BMP_ERR_NOT_BMP},
      {"32 bit", MakeBmp(4, 4, kRed, kRed, false, 0, 32), RT_BMP_ERR_NOT_24BIT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(Write(c.data)), c.code);
  }
  EXPECT_EQ(Load(Wide(dir_ + "/missing.bmp")), RT_BMP_ERR_OPEN);
  BOOL32 reload = TRUE;
  EXPECT_EQ(ReadYuvDataFromBmp(&yuv_, nullptr, &reload), RT_ERR_GENERIC);
}

TEST_F(BmpTest, NoReloadKeepsThePictureAndDoesNotTouchTheFile) {
  ASSERT_EQ(Load(Write(MakeBmp(4, 4, kRed, kRed, false))), 0);
  const u8* before = yuv_.pY;
  BOOL32 reload = FALSE;
  // With reload FALSE the call succeeds without opening the path, which does not exist.
  EXPECT_EQ(ReadYuvDataFromBmp(&yuv_, Wide(dir_ + "/missing.bmp").c_str(), &reload), 0);
  EXPECT_EQ(yuv_.pY, before);
  EXPECT_EQ(yuv_.dwWidth, 4u);
}

TEST(RawYuvTest, ReInitKeepsABigEnoughBufferAndAlignsY) {
  TRawYuvData d{};
  ASSERT_EQ(ReInitRawYuvData(&d, 1000), 0);
  // pY is aligned to 16 bytes inside the allocation, so the allocation's own start is kept apart
  // in pBufRealAddress.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d.pY) % 16, 0u);
  EXPECT_EQ(d.dwBufSize, 1000u);
  u8* buf = d.pBufRealAddress;
  ASSERT_EQ(ReInitRawYuvData(&d, 500), 0);
  // A smaller request keeps the existing allocation; only a larger one, 5000 here, replaces it.
  EXPECT_EQ(d.pBufRealAddress, buf);
  ASSERT_EQ(ReInitRawYuvData(&d, 5000), 0);
  EXPECT_EQ(d.dwBufSize, 5000u);
  EXPECT_EQ(ReInitRawYuvData(&d, 0), RT_ERR_GENERIC);
  EXPECT_EQ(ReInitRawYuvData(nullptr, 10), RT_ERR_GENERIC);
  FreeRawYuvData(&d);
  EXPECT_EQ(d.pBufRealAddress, nullptr);
  EXPECT_EQ(d.dwBufSize, 0u);
}

TEST(RawYuvTest, FillI420StructDescribesTheBuffer) {
  std::vector<u8> buf(64 * 32 * 3 / 2);
  TRawYuvData d{};
  d.dwFlag = 9;
  ASSERT_EQ(FillI420Struct(&d, buf.data(), 64, 32, 5, 0), 0);
  EXPECT_EQ(d.dwFlag, 0u);
  EXPECT_EQ(d.dwYStride, 64u);
  EXPECT_EQ(d.dwUStride, 32u);
  EXPECT_EQ(d.pU, buf.data() + 64 * 32);
  // For 64x32: Y is 2048 bytes and each chroma plane 32x16 = 512, so V starts at 2560 and the
  // whole is 3072.
  EXPECT_EQ(d.pV, buf.data() + 64 * 32 + 64 * 32 / 4);
  EXPECT_EQ(d.dwBufSize, 64u * 32 * 3 / 2);
  EXPECT_EQ(d.dwUser, 5u);
  EXPECT_EQ(FillI420Struct(&d, nullptr, 64, 32, 0, 0), -1);
  EXPECT_EQ(FillI420Struct(&d, buf.data(), 0, 32, 0, 0), -1);
}

TEST(RawYuvTest, I420ToNV12InterleavesChroma) {
  const u32 w = 4, h = 2;
  std::vector<u8> src = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21};
  std::vector<u8> dst(w * h * 3 / 2);
  TRawYuvData s{}, d{};
  ASSERT_EQ(FillI420Struct(&s, src.data(), w, h, 0, 0), 0);
  ASSERT_EQ(FillI420Struct(&d, dst.data(), w, h, 0, 0), 0);
  ASSERT_EQ(libyuv_I420ToNV12(&s, &d), 0);
  // Y passes through unchanged; U {10, 11} and V {20, 21} interleave to 10, 20, 11, 21.
  EXPECT_EQ(dst, (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 11, 21}));
  TRawYuvData other{};
  ASSERT_EQ(FillI420Struct(&other, dst.data(), 2, 2, 0, 0), 0);
  // Source and destination sizes differ, 4x2 against 2x2, so the conversion is refused.
  EXPECT_EQ(libyuv_I420ToNV12(&s, &other), -1);
  EXPECT_EQ(libyuv_I420ToNV12(nullptr, &d), -1);
}

}  // namespace
