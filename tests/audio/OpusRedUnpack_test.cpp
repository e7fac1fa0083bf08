#include "audio/OpusRedUnpack.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a redundancy payload: one 4-byte header per redundant block, the
// 1-byte primary header, the redundant blocks, then the primary block.
std::vector<u8> RedPayload(const std::vector<u32>& redLens, u32 primaryLen) {
  std::vector<u8> p;
  for (u32 len : redLens) {
    p.push_back(0x80 | 111);
    p.push_back(0);
    p.push_back(static_cast<u8>((len >> 8) & 3));
    p.push_back(static_cast<u8>(len & 0xFF));
  }
  p.push_back(111);
  for (u32 len : redLens) p.insert(p.end(), len, 0xAA);
  for (u32 i = 0; i < primaryLen; ++i) p.push_back(static_cast<u8>(i));
  return p;
}

TEST(OpusRedUnpack, LeavesThePrimaryBlock) {
  const struct {
    std::vector<u32> red;
    u32 primary;
  } kCases[] = {{{40}, 80}, {{40, 60}, 120}, {{300}, 90}, {{}, 80}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.red.size());
    std::vector<u8> p = RedPayload(c.red, c.primary);
    if (c.red.empty()) p.erase(p.begin());  // a plain frame: no header byte at all
    u8* data = p.data();
    u32 len = static_cast<u32>(p.size());
    EXPECT_EQ(TRUE, ZovUnpackOpusRed(&data, 127, &len));
    ASSERT_EQ(c.primary, len);
    EXPECT_EQ(p.data() + p.size() - c.primary, data);
    EXPECT_EQ(0, data[0]);
  }
}

TEST(OpusRedUnpack, RefusesOtherPayloadsAndHostileHeaders) {
  std::vector<u8> p = RedPayload({40}, 80);
  u8* data = p.data();
  u32 len = static_cast<u32>(p.size());
  EXPECT_EQ(FALSE, ZovUnpackOpusRed(&data, 96, &len));
  EXPECT_EQ(p.data(), data);

  // A block length larger than the payload must not move the pointer outside it.
  std::vector<u8> bad = {0x80 | 111, 0, 3, 0xFF, 111, 1, 2, 3};
  data = bad.data();
  len = static_cast<u32>(bad.size());
  EXPECT_EQ(FALSE, ZovUnpackOpusRed(&data, 127, &len));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(bad.data() + bad.size(), data);

  // Every header claims another one follows: the walk stops half-way.
  std::vector<u8> chain(64, 0x80);
  data = chain.data();
  len = static_cast<u32>(chain.size());
  ZovUnpackOpusRed(&data, 120, &len);
  EXPECT_GE(data, chain.data());
  EXPECT_LE(data + len, chain.data() + chain.size());

  // A primary block above 1000 bytes is reported.
  std::vector<u8> big = RedPayload({10}, 1200);
  data = big.data();
  len = static_cast<u32>(big.size());
  EXPECT_EQ(FALSE, ZovUnpackOpusRed(&data, 127, &len));
  EXPECT_EQ(1200u, len);
}

}  // namespace
