/*
 * Tests CSaveFileCom, which writes an armed number of data blocks to a named file, optionally with
 * a companion .csv of block lengths, and reports through the telnet log.
 */
#include "base/SaveFileCom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "base/TelnetCapture.h"
#include "base/TestDir.h"

namespace {

TEST(SaveFileCom, SavesAsManyBuffersAsArmedThenCloses) {
  TestDir dir;
  const std::string name = dir.File("pcm_in.raw");
  CSaveFileCom saver;
  saver.Create(name.c_str());
  saver.SetSaveCount(3);
  TelnetCapture telnet;
  const u8 block[4] = {1, 2, 3, 4};
  // With a count of 3, five saves write only the first three 4-byte blocks (12 bytes). The count
  // falls to 0, and the .csv has three lines that start with the length 4.
  for (int i = 0; i < 5; ++i) saver.SaveToFile(block, sizeof(block), TRUE, TRUE);
  EXPECT_EQ(saver.GetSaveCount(), 0u);
  EXPECT_EQ(ReadWholeFile(name).size(), 12u);
  std::string lens = ReadWholeFile(name + ".csv");
  EXPECT_EQ(CountOf(lens, "\n"), 3u);
  EXPECT_EQ(lens.rfind("4,", 0), 0u) << lens;
  EXPECT_NE(telnet.Text().find("save \"" + name + "\" over!\n"), std::string::npos) << telnet.Text();
}

TEST(SaveFileCom, DataOnlyWritesNoLengthFile) {
  TestDir dir;
  const std::string name = dir.File("out.pcm");
  CSaveFileCom saver;
  saver.Create(name.c_str());
  saver.SetSaveCount(2);
  const u8 block[3] = {9, 9, 9};
  saver.SaveToFile(block, 3, FALSE, TRUE);
  saver.Close();
  EXPECT_EQ(ReadWholeFile(name).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(name + ".csv"));
}

TEST(SaveFileCom, WithoutNameOrArmingNothingIsWritten) {
  CSaveFileCom saver;
  TelnetCapture telnet;
  saver.Create(nullptr);
  const u8 block[2] = {1, 2};
  saver.SaveToFile(block, 2, TRUE, TRUE);  // not armed: silently nothing
  saver.SetSaveCount(1);
  // An armed save without a file name is logged and does not use up the count, which stays 1.
  saver.SaveToFile(block, 2, FALSE, TRUE);
  saver.SaveToFile(nullptr, 2, TRUE, TRUE);
  std::string out = telnet.Text();
  EXPECT_NE(out.find("Input param is invalid. pFileName=NULL\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DataFile has no filename!\n"), std::string::npos) << out;
  EXPECT_EQ(saver.GetSaveCount(), 1u);
}

}  // namespace
