/*
 * Tests the outname path helpers: NextNumberedName must number split files the same way for narrow
 * and wide strings, NextFreeName must skip any name already used by a file, a directory or a link,
 * and DirOf, NameOf and SwapExtension split and rename paths.
 */
#include "record/OutputFileName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/TestDir.h"

namespace {

TEST(OutputFileName, SplitFilesAreNumberedAfterTheLastExtension) {
  struct Case {
    const char* name;
    unsigned num;
    const char* want;  // null: refused
  };
  const Case kCases[] = {
      {"/d/a.tmp", 1, "/d/a-1.tmp"},
      {"/d/a-1.tmp", 2, "/d/a-2.tmp"},
      {"/d/a-8.tmp", 9, "/d/a-9.tmp"},
      {"/x.tmp/a.tmp", 1, "/x.tmp/a-1.tmp"},  // a directory's ".tmp" stays
      {"/d/a", 1, nullptr},
      {".tmp", 1, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(c.num));
    std::string narrow = c.name;
    std::wstring wide(narrow.begin(), narrow.end());
    // Both overloads edit the name in place and return a status, and the two must agree case by
    // case.
    const outname::NumberedName rn = outname::NextNumberedName(&narrow, std::string(".tmp"), c.num);
    const outname::NumberedName rw = outname::NextNumberedName(&wide, std::wstring(L".tmp"), c.num);
    EXPECT_EQ(rn, rw);
    if (c.want == nullptr) {
      EXPECT_NE(rn, outname::NumberedName::kOk);
      // A refused name is left exactly as it was.
      EXPECT_EQ(narrow, c.name);
    } else {
      EXPECT_EQ(rn, outname::NumberedName::kOk);
      EXPECT_EQ(narrow, c.want);
      // The wide result must match the narrow one character for character.
      EXPECT_EQ(wide, std::wstring(narrow.begin(), narrow.end()));
    }
  }
}

TEST(OutputFileName, NextFreeNameSkipsFilesDirectoriesAndLinks) {
  TestDir dir;
  EXPECT_EQ(outname::NextFreeName(dir.Path(), "m.mp4"), "m.mp4");
  std::ofstream(dir.File("m.mp4")) << "x";
  EXPECT_EQ(outname::NextFreeName(dir.Path(), "m.mp4"), "m(1).mp4");
  std::filesystem::create_directory(dir.File("m(1).mp4"));
  std::filesystem::create_symlink(dir.File("nowhere"), dir.File("m(2).mp4"));
  // A trailing slash on the directory changes nothing; the m(1) directory and the m(2) link, whose
  // target does not exist, both count as taken.
  EXPECT_EQ(outname::NextFreeName(dir.Path() + "/", "m.mp4"), "m(3).mp4");
  std::ofstream(dir.File("noext")) << "x";
  // A name without an extension gets its number at the very end.
  EXPECT_EQ(outname::NextFreeName(dir.Path(), "noext"), "noext(1)");
}

TEST(OutputFileName, PathPartsAndExtensionSwap) {
  EXPECT_EQ(outname::DirOf("/a/b/c.tmp"), "/a/b");
  EXPECT_EQ(outname::DirOf("c.tmp"), "");
  EXPECT_EQ(outname::NameOf("/a/b/c.tmp"), "c.tmp");
  EXPECT_EQ(outname::NameOf("c.tmp"), "c.tmp");
  EXPECT_EQ(outname::SwapExtension("c.tmp", "mp4"), "c.mp4");
  EXPECT_EQ(outname::SwapExtension("/a/c.tmp", "wav"), "/a/c.wav");
}

}  // namespace
