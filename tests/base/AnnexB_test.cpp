/*
 * Checks the Annex B unit scanner by running AnnexBNextUnit over byte buffers and comparing every
 * unit it reports with an expected table. Scan records each unit as start-code offset, start-code
 * length, payload start and payload length. After each call it checks that the position sits at
 * that unit's end, and after the last call that it sits at the buffer's end. Describe turns unit
 * lists into text, so a mismatch prints both lists in full. A second test probes
 * AnnexBStartCodeLen near and past the buffer's end.
 */
#include "base/AnnexB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Unit {
  u32 code_pos, code_len, start, len;
  bool operator==(const Unit& o) const {
    return code_pos == o.code_pos && code_len == o.code_len && start == o.start && len == o.len;
  }
};

std::vector<Unit> Scan(const std::vector<u8>& b) {
  std::vector<Unit> out;
  u32 pos = 0;
  TAnnexBUnit u{};
  while (AnnexBNextUnit(b.data(), static_cast<u32>(b.size()), &pos, &u)) {
    out.push_back({u.dwCodePos, u.dwCodeLen, u.dwStart, u.dwLen});
    EXPECT_EQ(u.dwStart + u.dwLen, pos) << "the position moves to the unit's end";
  }
  EXPECT_EQ(b.size(), pos) << "a finished scan stands at the end";
  return out;
}

std::string Describe(const std::vector<Unit>& v) {
  std::string s;
  for (const Unit& u : v) {
    s += "{" + std::to_string(u.code_pos) + "," + std::to_string(u.code_len) + "," + std::to_string(u.start) + "," +
         std::to_string(u.len) + "}";
  }
  return s;
}

TEST(AnnexBScan, FindsEveryUnitWithTheRulesOfTheMp4Writer) {
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::vector<Unit> units;
  };
  // A code ends the running unit only when at least four bytes remain from its start. In the
  // 8-byte case the code at offset 5 has three, so the unit keeps bytes 3..7 (length 5). In the
  // 9-byte case it has four, so the unit stops at 5 (length 2).
  const Case kCases[] = {
      {"empty buffer", {}, {}},
      {"four bytes hold no unit", {0, 0, 1, 0x65}, {}},
      {"five bytes: a four-byte code and a one-byte unit", {0, 0, 0, 1, 0x65}, {{0, 4, 4, 1}}},
      {"three-byte code", {0, 0, 1, 0x65, 0xAA}, {{0, 3, 3, 2}}},
      {"four-byte code", {0, 0, 0, 1, 0x67, 0xAA}, {{0, 4, 4, 2}}},
      {"bytes before the first code belong to no unit", {9, 9, 0, 0, 1, 0x65, 1, 2}, {{2, 3, 5, 3}}},
      {"both forms in one buffer; a unit stops at either",
       {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5},
       {{0, 4, 4, 3}, {7, 3, 10, 2}, {12, 4, 16, 3}}},
      {"a code in the last three bytes does not end the unit", {0, 0, 1, 0x65, 7, 0, 0, 1}, {{0, 3, 3, 5}}},
      {"a code with four bytes behind it ends the unit", {0, 0, 1, 0x65, 7, 0, 0, 1, 0x41}, {{0, 3, 3, 2}}},
      {"two codes in a row give an empty unit", {0, 0, 1, 0, 0, 1, 0x65, 1, 2}, {{0, 3, 3, 0}, {3, 3, 6, 3}}},
      {"zeros without a one are no code", {0, 0, 0, 0, 0, 2, 0, 0}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Unit> got = Scan(c.bytes);
    // The text forms are compared rather than the vectors so a failure shows whole lists, for
    // example {0,3,3,5} against {0,3,3,2}.
    EXPECT_EQ(Describe(c.units), Describe(got));
  }
}

TEST(AnnexBScan, StartCodeLengthStaysInsideTheBuffer) {
  const std::vector<u8> b = {0, 0, 0, 1, 0, 0, 1};
  // At 0 the bytes 00 00 00 01 give 4; at 1 only 00 00 01 match, giving 3.
  EXPECT_EQ(4u, AnnexBStartCodeLen(b.data(), 0, 7));
  EXPECT_EQ(3u, AnnexBStartCodeLen(b.data(), 1, 7));
  EXPECT_EQ(3u, AnnexBStartCodeLen(b.data(), 4, 7));
  EXPECT_EQ(0u, AnnexBStartCodeLen(b.data(), 0, 3)) << "00 00 00 cut off before the 01";
  // From 5 only 00 01 remain, too few for even a three-byte code.
  EXPECT_EQ(0u, AnnexBStartCodeLen(b.data(), 5, 7));
  EXPECT_EQ(0u, AnnexBStartCodeLen(b.data(), 8, 7)) << "a position past the end";
}

}  // namespace
