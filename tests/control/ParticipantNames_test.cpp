// The exported names calls: each refusal has its own result id and leaves the
// names file as it was; a name set is read back whole.
#include <gtest/gtest.h>

#include <string>

#include "base/TestDir.h"
#include "recordtransfer/rt_names.h"
#include "recordtransfer/rt_results.h"

namespace {

TEST(ParticipantNames, EachBadNameHasItsOwnResultAndChangesNothing) {
  TestDir dir;
  const std::string rec = dir.File("meeting.tmp");
  // One valid name creates meeting.names beside meeting.tmp. Its bytes are the snapshot that each
  // refused call must leave unchanged.
  ASSERT_EQ(RtSetParticipantName(rec.c_str(), 2, "Zo\xC3\xAB"), RT_OK);
  const std::string before = ReadWholeFile(dir.File("meeting.names"));
  struct Case {
    const char* what;
    std::string file;
    u32 port;
    const char* name;
    u16 expect;
  };
  // One byte over the limit, so the longest allowed name plus one.
  const std::string longName(RT_NAME_MAX_BYTES + 1, 'a');
  // Ports 0 to 15 are valid. A newline counts as a UTF-8 error. A file not ending in .tmp, or one
  // in a missing directory, is refused.
  const Case kCases[] = {
      {"port 16", rec, 16, "Ann", RT_NAME_ERR_PORT},
      {"null name", rec, 2, nullptr, RT_NAME_ERR_EMPTY},
      {"empty name", rec, 2, "", RT_NAME_ERR_EMPTY},
      {"oversized", rec, 2, longName.c_str(), RT_NAME_ERR_TOO_LONG},
      {"invalid UTF-8", rec, 2, "Zo\xEB", RT_NAME_ERR_UTF8},
      {"control character", rec, 2, "Ann\nBob", RT_NAME_ERR_UTF8},
      {"not a record file", dir.File("meeting.mp4"), 2, "Ann", RT_NAME_ERR_FILE},
      {"no such directory", dir.File("gone/meeting.tmp"), 2, "Ann", RT_NAME_ERR_FILE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RtSetParticipantName(c.file.c_str(), c.port, c.name), c.expect);
    EXPECT_EQ(ReadWholeFile(dir.File("meeting.names")), before);
  }
}

TEST(ParticipantNames, ANameIsReadBackWholeAndAnUnnamedPortSaysSo) {
  TestDir dir;
  const std::string rec = dir.File("meeting.tmp");
  const std::string longest(RT_NAME_MAX_BYTES, 'z');
  // Setting a port again replaces its name. meeting-3.tmp reads the same names as meeting.tmp.
  ASSERT_EQ(RtSetParticipantName(rec.c_str(), 0, "\xE7\x8E\x8B\xE8\x8A\xB3"), RT_OK);
  ASSERT_EQ(RtSetParticipantName(rec.c_str(), 15, longest.c_str()), RT_OK);
  ASSERT_EQ(RtSetParticipantName(rec.c_str(), 0, "Zo\xC3\xAB"), RT_OK);  // replaces

  // Room for the longest name and its terminator. A buffer of exactly RT_NAME_MAX_BYTES is one
  // byte short for port 15.
  char buf[RT_NAME_MAX_BYTES + 1];
  EXPECT_EQ(RtGetParticipantName(rec.c_str(), 0, buf, sizeof(buf)), RT_OK);
  EXPECT_STREQ(buf, "Zo\xC3\xAB");
  EXPECT_EQ(RtGetParticipantName(dir.File("meeting-3.tmp").c_str(), 15, buf, sizeof(buf)), RT_OK);
  EXPECT_EQ(std::string(buf), longest);
  EXPECT_EQ(RtGetParticipantName(rec.c_str(), 15, buf, RT_NAME_MAX_BYTES), RT_NAME_ERR_BUFFER);
  // An unnamed port answers RT_NAME_NONE and still writes an empty string.
  EXPECT_EQ(RtGetParticipantName(rec.c_str(), 1, buf, sizeof(buf)), RT_NAME_NONE);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(RtGetParticipantName(rec.c_str(), 16, buf, sizeof(buf)), RT_NAME_ERR_PORT);
  // A record with no names file is not an error, just no name.
  EXPECT_EQ(RtGetParticipantName(dir.File("other.tmp").c_str(), 0, buf, sizeof(buf)), RT_NAME_NONE);
  EXPECT_EQ(RtGetParticipantName(rec.c_str(), 0, nullptr, 10), RT_NAME_ERR_BUFFER);
}

}  // namespace
