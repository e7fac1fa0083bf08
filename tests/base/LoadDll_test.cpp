// The codec library loader against a fake plug-in directory: one library
// missing, one lacking its entry points, one complete.
#include "base/LoadDll.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/TelnetCapture.h"
#include "base/TestDir.h"

namespace {

namespace fs = std::filesystem;

// Built plug-ins are taken from RT_BIN_DIR and copied into the test directory, so each test
// chooses which ones exist.
std::string Plugin(const char* name) { return std::string(RT_BIN_DIR) + "/" + name; }

class LoadDllTest : public testing::Test {
 protected:
  void SetUp() override {
    // zqcodec.so is complete; a copy of it named zqimg.so lacks every
    // ImageUnit entry; HwCodecWrapper.so is missing.
    fs::copy_file(Plugin("zqcodec.so"), dir_.File("zqcodec.so"));
    fs::copy_file(Plugin("zqcodec.so"), dir_.File("zqimg.so"));
    // The loader then searches the test directory rather than the program's own.
    loader_.SetDllDirectory(dir_.Path());
  }

  TestDir dir_;
  CLoadDll loader_;
};

TEST_F(LoadDllTest, CompleteLibraryBecomesUsable) {
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_ZQCODEC), TRUE);
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_ZQCODEC), TRUE);
  // A library counts as usable only with every VideoUnit entry resolved, so none of the VU_COUNT
  // entries may be null.
  for (u32 i = 0; i < VU_COUNT; ++i) {
    EXPECT_NE(loader_.EntryPoint(LOAD_DLL_ZQCODEC, i), nullptr) << i;
  }
}

TEST_F(LoadDllTest, MissingLibraryLeavesOnlyItsIndexUnusable) {
  TelnetCapture log;
  // LoadAllDll goes on past the missing library; the log names its slot as index 1, and the later
  // ZQCODEC load still succeeds.
  loader_.LoadAllDll();
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_HWCODEC), FALSE);
  EXPECT_NE(log.Text().find("LoadLibraryA(\"" + dir_.File("HwCodecWrapper.so") + "\") failed."), std::string::npos);
  EXPECT_NE(log.Text().find(">>>>>>>> m_hDll[1]=NULL."), std::string::npos);
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_ZQCODEC), TRUE);
}

TEST_F(LoadDllTest, LibraryLackingAnEntryPointIsNeverUsable) {
  TelnetCapture log;
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_ZQIMG), FALSE);
  EXPECT_NE(log.Text().find("GetProcAddress() failed!:FuncName=ImageUnitOpen"), std::string::npos);
  EXPECT_NE(log.Text().find("\"zqimg.so\" Located API failed!"), std::string::npos);
  // The look-up stops at the first miss.
  EXPECT_EQ(log.Text().find("FuncName=ImageUnitSetParam"), std::string::npos);
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_ZQIMG), FALSE);
  EXPECT_NE(log.Text().find(">>>>>>>> m_bDllFuncLocated[3]=FALSE."), std::string::npos);

  log.Clear();
  // A second LoadDll reports TRUE because the library is already held, but no new look-up runs, so
  // it stays unusable.
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_ZQIMG), TRUE);  // loaded before: no second look-up
  EXPECT_EQ(log.Text().find("GetProcAddress"), std::string::npos);
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_ZQIMG), FALSE);
}

TEST_F(LoadDllTest, IndexOutOfRangeIsRefused) {
  TelnetCapture log;
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_COUNT), FALSE);
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_COUNT), FALSE);
  // Both IsLoadedOK and LoadDll log the rejected index, which gives two copies of the message.
  EXPECT_EQ(CountOf(log.Text(), "Input param is invalid. dwDllIndex=6 >= LOAD_DLL_COUNT(6)"), 2u);
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_NONE), FALSE);
  // Index 0 is a real slot with no library name, so loading it fails with its own message.
  EXPECT_NE(log.Text().find(">>>>>>>> g_pDllName[0]=NULL."), std::string::npos);
  EXPECT_EQ(loader_.EntryPoint(LOAD_DLL_COUNT, 0), nullptr);
}

// This system is not an old one (Sys_IsXpOrLower): the hardware encoder
// wrapper is loaded where it is present, not skipped.
TEST_F(LoadDllTest, HardwareWrapperIsLoadedWhereItIsPresent) {
  fs::copy_file(Plugin("HwCodecWrapper.so"), dir_.File("HwCodecWrapper.so"));
  TelnetCapture log;
  // No skip was requested, so the wrapper is loaded and no message saying hardware encoding is
  // unsupported appears.
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_HWCODEC), TRUE);
  EXPECT_EQ(log.Text().find("不支持硬编"), std::string::npos) << log.Text();
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_HWCODEC), TRUE);
}

TEST_F(LoadDllTest, HardwareWrapperIsSkippedOnOldSystems) {
  TelnetCapture log;
  loader_.SetSkipHwCodec(TRUE);
  // With the skip set, LoadDll still reports TRUE but leaves the library unusable and logs that
  // hardware encoding is unsupported.
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_HWCODEC), TRUE);
  EXPECT_NE(log.Text().find("不支持硬编"), std::string::npos);
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_HWCODEC), FALSE);
}

TEST_F(LoadDllTest, PluginDirectoryIsSearchedBeforeTheLibrarysOwn) {
  // The installed layout: a complete zqimg.so in recordtransfer/ wins over
  // the incomplete one beside the library; libraries missing there are
  // still taken from beside it.
  fs::create_directory(dir_.File("recordtransfer"));
  // A complete zqimg.so copied into recordtransfer/ is found before the incomplete copy in the
  // directory itself.
  fs::copy_file(Plugin("zqimg.so"), dir_.File("recordtransfer/zqimg.so"));
  TelnetCapture log;
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_ZQIMG), TRUE);
  EXPECT_EQ(loader_.IsLoadedOK(LOAD_DLL_ZQIMG), TRUE);
  EXPECT_NE(log.Text().find("Load Library \"" + dir_.File("recordtransfer/zqimg.so") + "\" successfully!"),
            std::string::npos) << log.Text();
  EXPECT_EQ(loader_.LoadDll(LOAD_DLL_ZQCODEC), TRUE);
  // zqcodec.so is absent from recordtransfer/, so it is still loaded from the directory itself.
  EXPECT_NE(log.Text().find("Load Library \"" + dir_.File("zqcodec.so") + "\" successfully!"), std::string::npos);
}

TEST(LoadDllDefaultDirTest, LoadsFromTheDirectoryOfTheProgram) {
  CLoadDll loader;
  // Without SetDllDirectory the loader looks in the program's own directory, where the built
  // plug-ins lie.
  EXPECT_EQ(loader.LoadDll(LOAD_DLL_ZQCODEC), TRUE);
  EXPECT_EQ(loader.IsLoadedOK(LOAD_DLL_ZQCODEC), TRUE);
}

TEST(LoadDllNamesTest, EveryLibraryHasItsNameAndEntries) {
  const struct {
    u8 index;
    const char* name;
    u32 entries;
    const char* first;
  } kCases[] = {
      {LOAD_DLL_HWCODEC, "HwCodecWrapper.so", 6, "HWEnc_CreateInstance"},
      {LOAD_DLL_ZQCODEC, "zqcodec.so", 18, "VideoUnitEncoderGetVersion"},
      {LOAD_DLL_ZQIMG, "zqimg.so", 8, "ImageUnitOpen"},
      {LOAD_DLL_AUDCODEC, "zqaudcodec.so", 12, "AudEncOpen"},
      {LOAD_DLL_AUDPROC, "zqaudprocv2.so", 6, "AudProcOpen"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(CLoadDll::DllName(c.index), c.name);
    u32 count = 0;
    // EntryNames returns the entry-name table for a library and writes its length to count.
    const char* const* names = CLoadDll::EntryNames(c.index, &count);
    EXPECT_EQ(count, c.entries);
    EXPECT_STREQ(names[0], c.first);
  }
  // Slot 0 has no library name.
  EXPECT_EQ(CLoadDll::DllName(0), nullptr);
}

TEST(LoadDllFakeTest, EntriesSetByHandMakeALibraryUsableOnceComplete) {
  CLoadDll loader;
  static int dummy;
  // All entries but the last are set, and a library missing even one entry is not usable.
  for (u32 i = 0; i + 1 < IMG_COUNT; ++i) loader.SetEntryPoint(LOAD_DLL_ZQIMG, i, &dummy);
  EXPECT_EQ(loader.IsLoadedOK(LOAD_DLL_ZQIMG), FALSE);
  loader.SetEntryPoint(LOAD_DLL_ZQIMG, IMG_COUNT - 1, &dummy);
  EXPECT_EQ(loader.IsLoadedOK(LOAD_DLL_ZQIMG), TRUE);
}

}  // namespace
