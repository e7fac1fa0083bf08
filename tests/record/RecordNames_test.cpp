// The participants' names beside a recording: what a name may be, where the
// side file lies, and that names survive a save and a load byte for byte.
#include "record/RecordNames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/TestDir.h"

namespace {

using Check = CRecordNames::Check;

// Each case is judged twice: by the static CheckName, and by Set on a table that already holds
// "Before" at port 1. A refused name must leave that entry as it was. Ports run from 0 to 15, and
// a name may be 1 to 255 bytes long.
TEST(RecordNames, NamesAreCheckedForPortLengthAndUtf8) {
  struct Case {
    const char* what;
    u32 port;
    std::string name;
    Check expect;
  };
  // The labels say why each byte string passes or fails. Length is counted in bytes, so 255 'a'
  // characters pass and 256 are kTooLong.
  const Case kCases[] = {
      {"latin with a diaeresis", 0, "Zo\xC3\xAB", Check::kOk},
      {"chinese", 15, "\xE7\x8E\x8B\xE8\x8A\xB3", Check::kOk},
      {"arabic", 3, "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF", Check::kOk},
      {"four-byte character", 1, "\xF0\x9F\x98\x80 emoji", Check::kOk},
      {"longest name", 2, std::string(255, 'a'), Check::kOk},
      {"port 16", 16, "Ann", Check::kBadPort},
      {"empty", 0, "", Check::kEmpty},
      {"one byte too long", 0, std::string(256, 'a'), Check::kTooLong},
      {"cut sequence", 0, "Zo\xC3", Check::kBadUtf8},
      {"overlong slash", 0, "a\xC0\xAF", Check::kBadUtf8},
      {"surrogate", 0, "\xED\xA0\x80", Check::kBadUtf8},
      {"beyond U+10FFFF", 0, "\xF4\x90\x80\x80", Check::kBadUtf8},
      {"latin-1 byte", 0, "Zo\xEB", Check::kBadUtf8},
      {"newline", 0, "Ann\nBob", Check::kControlChar},
      {"tab", 0, "Ann\tBob", Check::kControlChar},
      {"delete", 0, "Ann\x7F", Check::kControlChar},
      {"C1 control", 0, "Ann\xC2\x85", Check::kControlChar},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CRecordNames::CheckName(c.port, c.name), c.expect);
    CRecordNames names;
    ASSERT_EQ(names.Set(1, "Before"), Check::kOk);
    // Set clears a name with an empty one; anything else refused changes nothing.
    EXPECT_EQ(names.Set(c.port, c.name), c.expect == Check::kEmpty ? Check::kOk : c.expect);
    if (c.expect == Check::kOk) {
      EXPECT_EQ(names.Get(c.port), c.name);
    }
    // The "four-byte character" case uses port 1 and replaces "Before" with its own name, so the
    // check is skipped for it.
    if (c.port != 1) {
      EXPECT_EQ(names.Get(1), "Before");
    }
  }
}

// SideFileOf replaces ".tmp" with ".names". First it drops a "-N" suffix when N is a single digit
// from 1 to 9 and some name comes before it. A path that doesn't end in ".tmp", or is nothing but
// ".tmp", gives "".
TEST(RecordNames, PiecesOfOneRecordingShareOneSideFile) {
  struct Case {
    const char* record;
    const char* side;
  };
  const Case kCases[] = {
      {"/d/rec.tmp", "/d/rec.names"},
      {"/d/rec-1.tmp", "/d/rec.names"},
      {"/d/rec-9.tmp", "/d/rec.names"},
      {"/d/rec-10.tmp", "/d/rec-10.names"},  // not a piece: pieces are numbered 1-9
      {"/d/rec-0.tmp", "/d/rec-0.names"},
      {"/d/-1.tmp", "/d/-1.names"},  // nothing before the number
      {"rec.tmp", "rec.names"},
      {"/d/rec.mp4", ""},
      {".tmp", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(CRecordNames::SideFileOf(c.record), c.side);
  }
}

// Save writes a "recordtransfer-names 1" header line, then one "port name" line for each set port
// in rising port order. The name keeps all of its bytes after the first space, so the double space
// survives. Loading through the numbered piece rec-2.tmp reads the same rec.names.
TEST(RecordNames, NamesSurviveSaveAndLoadAndPiecesReadThem) {
  TestDir dir;
  CRecordNames names;
  ASSERT_EQ(names.Set(0, "Zo\xC3\xAB"), Check::kOk);
  ASSERT_EQ(names.Set(7, "\xE7\x8E\x8B\xE8\x8A\xB3"), Check::kOk);
  ASSERT_EQ(names.Set(15, "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF  al-Rashid"), Check::kOk);
  ASSERT_TRUE(names.Save(dir.File("rec.tmp")));
  EXPECT_EQ(ReadWholeFile(dir.File("rec.names")),
            "recordtransfer-names 1\n0 Zo\xC3\xAB\n7 \xE7\x8E\x8B\xE8\x8A\xB3\n15 "
            "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF  al-Rashid\n");
  for (const char* piece : {"rec.tmp", "rec-2.tmp"}) {
    SCOPED_TRACE(piece);
    CRecordNames loaded;
    ASSERT_TRUE(loaded.Load(dir.File(piece)));
    // All kMaxPorts ports are compared, so a port left unset must also come back empty.
    for (u32 port = 0; port < CRecordNames::kMaxPorts; ++port) EXPECT_EQ(loaded.Get(port), names.Get(port)) << port;
  }
}

// A bad line (port 16, a port that isn't a number, no name, invalid UTF-8, a blank line) is
// skipped alone, and Load still returns true. A line ending in a carriage return is refused too,
// while a last line with no newline is kept.
TEST(RecordNames, BadLinesAreSkippedAndTheRestKept) {
  TestDir dir;
  std::ofstream(dir.File("rec.names")) << "recordtransfer-names 1\n"
                                          "3 Ann\n"
                                          "16 Too far\n"
                                          "x Bob\n"
                                          "4\n"
                                          "5 Zo\xEB\n"
                                          "\n"
                                          "6 Eve\r\n"
                                          "9 Carl";  // last line without its newline
  CRecordNames names;
  ASSERT_TRUE(names.Load(dir.File("rec.tmp")));
  EXPECT_EQ(names.Get(3), "Ann");
  EXPECT_EQ(names.Get(9), "Carl");
  for (u32 port : {4u, 5u, 6u, 16u}) EXPECT_EQ(names.Get(port), "") << port;
}

// A file whose first line isn't the expected header counts the same as no file: Load returns false
// and no names are taken.
TEST(RecordNames, AFileOfAnotherKindOrNoneGivesNoNames) {
  TestDir dir;
  std::ofstream(dir.File("other.names")) << "0 Ann\n";
  CRecordNames names;
  EXPECT_FALSE(names.Load(dir.File("other.tmp")));
  EXPECT_FALSE(names.Load(dir.File("missing.tmp")));
  EXPECT_TRUE(names.Empty());
}

}  // namespace
