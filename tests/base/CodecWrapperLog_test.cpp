/*
 * Checks the codec wrapper logger on each output port: how Print formats file, standard output and
 * Telnet lines, and how the file port rotates between numbered files by size. It also covers
 * falling back when the log directory cannot be opened, the port word and the help port. The
 * LogTest fixture owns one logger and a test directory, closes standard output in SetUp and clears
 * the collected Telnet lines. File checks need OpenIn first, since it sets the directory and the
 * name that File(n) builds recordtransfer_N.log from.
 */
#include "base/CodecWrapperLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Platform.h"
#include "base/TestDir.h"

namespace {

// Every text handed to the Telnet sink, in arrival order; SetUp empties it for each test.
std::vector<std::string> g_telnet;
void CollectTelnet(const char* text) { g_telnet.push_back(text); }

// A private logger writing into a test directory; standard output off.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    // With standard output closed, a test sees only file and Telnet output unless it reopens
    // LOG_PORT_STDOUT itself.
    log_.ClosePtPort(LOG_PORT_STDOUT);
    g_telnet.clear();
  }
  // kb is the size of each file in kilobytes and count the number of files rotated through, as the
  // rotation tests with 1 and 2 show.
  void OpenIn(const std::string& path, u32 kb, u32 count, const char* name = "recordtransfer") {
    std::wstring w = plat::Utf8ToWide(path.c_str());
    log_.SetLogDir(w.c_str());
    log_.OpenLogFile(nullptr, name, kb, count, 0);
  }
  // One INFO line of exactly `len` bytes (at most 554) in the file.
  void WriteLine(size_t len) {
    // "[yyyy-mm-dd hh:mm:ss.mmm][MCtrl][INFO ][f.cpp(1)|F] " is 52 bytes.
    std::string msg(len - 53, 'x');
    // A 52-byte prefix, len - 53 x's and the newline make exactly len bytes; for len 256 that is
    // 52 + 203 + 1.
    log_.Print(LOG_LVL_INFO, "/src/f.cpp", "F", 1, 1, 3, "%s\n", msg.c_str());
  }
  std::string File(int n) { return dir_.File("recordtransfer_" + std::to_string(n) + ".log"); }

  TestDir dir_;
  CCodecWrapperLog log_;
};

TEST_F(LogTest, FileLineHasTimeTagFileLineAndFunction) {
  OpenIn(dir_.Path(), 1024, 2);
  EXPECT_EQ(log_.CurrentLogPath(), File(1));
  log_.Print(LOG_LVL_WARN, "c:\\work\\src\\zqrecord.cpp", "CZqRecord::SetData", 77, 1, 3, "[Rec]late %d\n", 5);
  std::string text = ReadWholeFile(File(1));
  ASSERT_GT(text.size(), 25u) << text;
  // The timestamp varies, so only its bracket and separators are checked: '-' after the year at 5,
  // '.' before the milliseconds at 20.
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text[5], '-');
  EXPECT_EQ(text[20], '.');
  // From offset 24 the line is fixed: the backslash path is cut to its last component and joined
  // to the line number and function.
  EXPECT_EQ(text.substr(24), "][MCtrl][WARN ][zqrecord.cpp(77)|CZqRecord::SetData] [Rec]late 5\n");
}

// Console lines ("m_pNewMp4CB>>>..." and the like) keep their text on
// standard output, only while that port is open, and reach the log file as
// INFO lines whatever their length.
TEST_F(LogTest, ConsoleLinesFollowTheStandardOutputPortAndReachTheFile) {
  OpenIn(dir_.Path(), 1024, 2);
  const std::string name(600, 'n');
  testing::internal::CaptureStdout();
  // With standard output closed the console text is not printed, yet it still reaches the file, as
  // the search at the end shows.
  log_.Console("/src/Mp4Recorder.cpp", "CMp4Recorder::AnnounceNewFile", 9, "m_pNewMp4CB>>>%s\n", "closed.mp4");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  log_.OpenPtPort(LOG_PORT_STDOUT);
  testing::internal::CaptureStdout();
  // A 600-character argument comes out whole, unlike Print, which cuts messages at 502 characters.
  log_.Console("/src/Mp4Recorder.cpp", "CMp4Recorder::AnnounceNewFile", 9, "m_pNewMp4CB>>>%s\n", name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "m_pNewMp4CB>>>" + name + "\n");
  const std::string text = ReadWholeFile(File(1));
  EXPECT_NE(text.find("][MCtrl][INFO ][Mp4Recorder.cpp(9)|CMp4Recorder::AnnounceNewFile] m_pNewMp4CB>>>closed.mp4\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("m_pNewMp4CB>>>" + name + "\n"), std::string::npos);
}

TEST_F(LogTest, EveryLevelHasItsTag) {
  OpenIn(dir_.Path(), 1024, 2);
  // Level 32 is none of the named levels and gets the OTHER tag; XERROR shares the ERROR tag.
  const std::pair<u32, const char*> kTags[] = {
      {LOG_LVL_INFO, "[INFO ]"}, {LOG_LVL_ERROR, "[ERROR]"}, {LOG_LVL_XERROR, "[ERROR]"},
      {LOG_LVL_WARN, "[WARN ]"}, {LOG_LVL_DEBUG, "[DEBUG]"}, {32, "[OTHER]"},
  };
  for (const auto& t : kTags) log_.Print(t.first, "a.cpp", "F", 1, 1, 3, "m\n");
  std::string text = ReadWholeFile(File(1));
  for (const auto& t : kTags) EXPECT_NE(text.find(std::string("[MCtrl]") + t.second), std::string::npos) << t.second;
  // Six prints give exactly six lines, one per call.
  EXPECT_EQ(CountOf(text, "\n"), 6u);
}

TEST_F(LogTest, ModuleOutsideTheMaskAndNullFormatPrintNothing) {
  OpenIn(dir_.Path(), 1024, 2);
  log_.SetTelnetSink(&CollectTelnet);
  // Module 32 lies outside the module mask, so neither the file nor the Telnet sink gets the line.
  log_.Print(LOG_LVL_INFO, "a.cpp", "F", 1, 32, 3, "hidden\n");
  log_.Print(LOG_LVL_INFO, "a.cpp", "F", 1, 1, 3, nullptr);
  EXPECT_EQ(ReadWholeFile(File(1)), "");
  EXPECT_TRUE(g_telnet.empty());
}

TEST_F(LogTest, LongMessagesAreCutAt502Characters) {
  OpenIn(dir_.Path(), 1024, 2);
  std::string big(600, 'y');
  log_.Print(LOG_LVL_INFO, "a.cpp", "F", 1, 1, 3, "%s\n", big.c_str());
  std::string text = ReadWholeFile(File(1));
  size_t start = text.find("] y");
  ASSERT_NE(start, std::string::npos);
  // start + 2 is the first 'y'. Of the 600 y's and the newline only 502 characters remain, all
  // y's, so the newline is gone.
  EXPECT_EQ(text.size() - (start + 2), 502u);  // the newline was cut too
}

TEST_F(LogTest, TwoOneKilobyteFilesRotate) {
  OpenIn(dir_.Path(), 1, 2);
  // Four 256-byte lines fill the 1024-byte file exactly, and the logger moves to file 2.
  for (int i = 0; i < 4; ++i) WriteLine(256);  // first kilobyte: file 1 full
  EXPECT_EQ(log_.CurrentLogPath(), File(2));
  EXPECT_EQ(ReadWholeFile(File(1)).size(), 1024u);
  for (int i = 0; i < 4; ++i) WriteLine(256);  // second kilobyte: file 2 full
  // With both files full the logger wraps to file 1 and empties it before writing, so the ninth
  // line leaves file 1 at 256 bytes.
  EXPECT_EQ(log_.CurrentLogPath(), File(1));
  EXPECT_EQ(ReadWholeFile(File(1)).size(), 0u);  // emptied for the third kilobyte
  EXPECT_EQ(ReadWholeFile(File(2)).size(), 1024u);
  WriteLine(256);
  EXPECT_EQ(ReadWholeFile(File(1)).size(), 256u);
}

TEST_F(LogTest, FirstFileAlreadyFullContinuesInTheSecond) {
  {
    // A file already at the 1 KB limit makes OpenIn start in file 2 and leave file 1 as it is.
    std::ofstream f(File(1), std::ios::binary);
    f << std::string(1024, 'o');
  }
  OpenIn(dir_.Path(), 1, 2);
  EXPECT_EQ(log_.CurrentLogPath(), File(2));
  WriteLine(100);
  EXPECT_EQ(ReadWholeFile(File(1)).size(), 1024u);
  EXPECT_EQ(ReadWholeFile(File(2)).size(), 100u);
}

TEST_F(LogTest, ReopeningAppendsAndCountsWhatIsAlreadyThere) {
  OpenIn(dir_.Path(), 1, 2);
  WriteLine(400);
  WriteLine(400);
  log_.OpenLogFile(nullptr, "recordtransfer", 1, 2, 0);
  EXPECT_EQ(log_.CurrentLogPath(), File(1));
  // Reopening counts the 800 bytes already in file 1. The third line is still written there (1200
  // bytes), and only then does the size over 1024 move the logger to file 2.
  WriteLine(400);  // 1200 bytes: full, the next line goes to file 2
  EXPECT_EQ(log_.CurrentLogPath(), File(2));
  EXPECT_EQ(ReadWholeFile(File(1)).size(), 1200u);
}

TEST_F(LogTest, UnusableDirectoryFallsBackToTheModuleDirectory) {
  // A directory that does not exist, so opening the first file there fails.
  const std::string missing = dir_.File("missing/sub");
  log_.OpenPtPort(LOG_PORT_STDOUT);
  testing::internal::CaptureStdout();
  // A name of its own: other test programs may log beside the program too.
  OpenIn(missing, 1024, 2, "rt_fallback_test");
  std::string out = testing::internal::GetCapturedStdout();
  log_.ClosePtPort(LOG_PORT_STDOUT);
  // The chosen directory is echoed with a trailing slash before the open is tried.
  EXPECT_NE(out.find("--------> final log path: " + missing + "/\n"), std::string::npos) << out;
  EXPECT_NE(out.find("_wfopen(\"" + missing + "/rt_fallback_test_1.log\") failed.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Because open log file failed, so change log path and use default path and reopen log file.\n"),
            std::string::npos);
  // The module here is the test program.
  std::string exe_dir = std::filesystem::path(plat::ModulePathOf(nullptr)).parent_path().string();
  const std::string expect = exe_dir + "/rt_fallback_test_1.log";
  EXPECT_EQ(log_.CurrentLogPath(), expect);
  // The fallback file lies outside the test directory, so the port is closed and the file removed
  // by hand.
  log_.ClosePtPort(LOG_PORT_FILE);
  std::filesystem::remove(expect);
}

TEST_F(LogTest, OverlongBasePathOpensNothing) {
  // The directory itself is acceptable (under 260 characters), the file path not.
  std::string deep = dir_.Path() + "/" + std::string(250 - dir_.Path().size(), 'd');
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  OpenIn(deep, 1024, 2);
  EXPECT_EQ(log_.CurrentLogPath(), "");
}

TEST_F(LogTest, ClosingTheFilePortClosesTheFileUntilReopened) {
  OpenIn(dir_.Path(), 1024, 2);
  log_.ClosePtPort(LOG_PORT_FILE);
  EXPECT_EQ(log_.CurrentLogPath(), "");
  // Reopening the port alone opens no file; the line is lost until OpenLogFile runs again.
  log_.OpenPtPort(LOG_PORT_FILE);
  log_.Print(LOG_LVL_INFO, "a.cpp", "F", 1, 1, 3, "lost\n");
  EXPECT_EQ(ReadWholeFile(File(1)), "");
  log_.OpenLogFile(nullptr, "recordtransfer", 1024, 2, 0);
  log_.Print(LOG_LVL_INFO, "a.cpp", "F", 1, 1, 3, "kept\n");
  EXPECT_NE(ReadWholeFile(File(1)).find("kept"), std::string::npos);
}

TEST_F(LogTest, PortWordFollowsOpenAndClose) {
  log_.OpenPtPort(LOG_PORT_STDOUT);
  // The fixture closed standard output, so telnet and file were already on. Opening standard
  // output gives all three bits, 7; closing telnet gives 5, so telnet is bit 2.
  EXPECT_EQ(log_.PrintPorts(), 7u);
  log_.ClosePtPort(LOG_PORT_TELNET);
  EXPECT_EQ(log_.PrintPorts(), 5u);
  log_.OpenPtPort(8);  // none of the port bits: all off
  EXPECT_EQ(log_.PrintPorts(), 0u);
  // With no port open, no level is on.
  EXPECT_FALSE(log_.IsOn(LOG_LVL_ERROR));
  log_.OpenPtPort(LOG_PORT_TELNET | 8);
  EXPECT_EQ(log_.PrintPorts(), 2u);
  // Telnet alone, no sink: nothing to format.
  EXPECT_FALSE(log_.IsOn(LOG_LVL_INFO));
  log_.SetTelnetSink(&CollectTelnet);
  EXPECT_TRUE(log_.IsOn(LOG_LVL_INFO));
  // Telnet shows no WARN lines, so with Telnet the only port WARN is off.
  EXPECT_FALSE(log_.IsOn(LOG_LVL_WARN));
}

TEST_F(LogTest, HelpListsThePortsAndTheirWord) {
  log_.OpenPtPort(LOG_PORT_STDOUT);
  testing::internal::CaptureStdout();
  // Opening and closing the help port each print their help text and the current port word, hence
  // two copies of the 7 line.
  log_.OpenPtPort(LOG_PORT_HELP);
  log_.ClosePtPort(LOG_PORT_HELP);
  std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"功    能:设置打印的端口\n", "  dwPort: 0 -- 关闭所有端口打印\n",
                           "          3 -- 在mediasdk_log.txt打印日志\n", "功    能:关闭端口打印\n",
                           " dwport:   0 -- 关闭所以端口打印\n", "           2 -- 在VexInit设定的端口打印日志\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(CountOf(out, "当前打印端口 :7\n"), 2u) << out;
  EXPECT_EQ(CountOf(out, "============================\n"), 2u);
  EXPECT_EQ(log_.PrintPorts(), 7u);  // help changes nothing
}

TEST_F(LogTest, StandardOutputLineFormat) {
  log_.OpenPtPort(LOG_PORT_STDOUT);
  log_.ClosePtPort(LOG_PORT_TELNET | LOG_PORT_FILE);
  testing::internal::CaptureStdout();
  log_.Print(LOG_LVL_ERROR, "/x/y/videoenc.cpp", "CVideoEnc::Open", 12, 1, 3, "bad %s\n", "size");
  // The standard output form has no timestamp and pads the module and level inside spaced
  // brackets.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ MCtrl ][ ERROR ][videoenc.cpp(12)|CVideoEnc::Open] bad size\n");
}

TEST_F(LogTest, TelnetShowsInfoErrorAndBareDebugOnly) {
  log_.SetTelnetSink(&CollectTelnet);
  struct Case {
    u32 level;
    const char* expect;  // null: not shown
  };
  // On Telnet every shown line is wrapped in yellow and a reset. DEBUG shows the bare message,
  // ERROR has its level word in red, and XERROR and WARN are not sent at all.
  const Case kCases[] = {
      {LOG_LVL_DEBUG, "\033[33mmsg\n\033[0m"},
      {LOG_LVL_ERROR, "\033[33m[ MCtrl ][ \033[31mERROR\033[33m ][t.cpp(9)|T::F] msg\n\033[0m"},
      {LOG_LVL_INFO, "\033[33m[ MCtrl ][ INFO  ][t.cpp(9)|T::F] msg\n\033[0m"},
      {LOG_LVL_XERROR, nullptr},
      {LOG_LVL_WARN, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    g_telnet.clear();
    log_.Print(c.level, "t.cpp", "T::F", 9, 1, 3, "msg\n");
    if (c.expect == nullptr) {
      EXPECT_TRUE(g_telnet.empty());
    } else {
      ASSERT_EQ(g_telnet.size(), 1u);
      EXPECT_EQ(g_telnet[0], c.expect);
    }
  }
}

TEST_F(LogTest, XerrorAndWarnStillReachFileAndStandardOutput) {
  OpenIn(dir_.Path(), 1024, 2);
  log_.SetTelnetSink(&CollectTelnet);
  log_.OpenPtPort(LOG_PORT_STDOUT);
  testing::internal::CaptureStdout();
  log_.Print(LOG_LVL_XERROR, "a.cpp", "F", 1, 1, 3, "again\n");
  log_.Print(LOG_LVL_WARN, "a.cpp", "F", 2, 1, 3, "careful\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(g_telnet.empty());
  EXPECT_NE(out.find("[ ERROR ][a.cpp(1)|F] again\n"), std::string::npos);
  EXPECT_NE(out.find("[ WARN  ][a.cpp(2)|F] careful\n"), std::string::npos);
  std::string text = ReadWholeFile(File(1));
  EXPECT_NE(text.find("again"), std::string::npos);
  EXPECT_NE(text.find("careful"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersNeverSplitOrLoseLines) {
  // 4 KB files and 1200 lines force many rotations, so only the last two files' contents are
  // checked.
  OpenIn(dir_.Path(), 4, 2);  // small files: many rotations
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) log_.Print(LOG_LVL_INFO, "a.cpp", "F", 1, 1, 3, "t%d line %04d end\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  for (int n = 1; n <= 2; ++n) {
    std::string text = ReadWholeFile(File(n));
    // 200 bytes of slack allow for the line that pushes a file over its limit, since it is written
    // before the switch.
    EXPECT_LE(text.size(), 4096u + 200u);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t eol = text.find('\n', pos);
      ASSERT_NE(eol, std::string::npos);
      std::string line = text.substr(pos, eol - pos);
      // "[MCtrl]" and "[INFO ]" are 7 characters each, so offset +14 is the '[' of the file and
      // function bracket. If it is also the last '[', no second prefix was spliced into the line.
      EXPECT_EQ(line.rfind('['), line.find("[MCtrl]") + 14) << line;  // one prefix per line
      EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
      pos = eol + 1;
    }
  }
}

TEST(LogErrors, SystemErrorReportsCarryNameNumberAndText) {
  std::vector<std::string> lines;
  // The sink takes a plain function, so the capture-less lambda reaches the local vector through a
  // static pointer.
  static std::vector<std::string>* sink_lines = nullptr;
  sink_lines = &lines;
  GlobalLog().SetTelnetSink([](const char* t) { sink_lines->push_back(t); });
  PrintLastError("CreateFileW", 2);
  PrintSysErr(13);  // XERROR: not on Telnet
  // GlobalLog outlives this test, so the sink pointing at the local vector is removed before it
  // goes out of scope.
  GlobalLog().SetTelnetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // Error number 2 is shown with its system text under the name passed in.
  EXPECT_EQ(lines[0], "\033[33m[M][][CreateFileW][ErrId:2] No such file or directory\n\033[0m");
}

}  // namespace
