/*
 * Covers the console in two layers. ParseConsoleLine and ConsoleArgNumber are called directly to
 * check how typed lines split into a name and arguments. ConsoleTest starts the console singleton
 * after DLLInitial has registered the commands, then drives it over loopback with Client, which
 * buffers all received text and polls in 20 ms steps. Because commands run on the console side,
 * tests wait until the prompt has appeared one more time before checking global state. TearDown
 * stops the console and resets the log flag and print ports, since those globals outlive each
 * test.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/Platform.h"
#include "base/PlatformNet.h"
#include "control/ConsoleLine.h"
#include "control/VexConsole.h"
#include "recordtransfer/rt_console.h"
#include "recordtransfer/rt_results.h"

namespace {

// The cases show the splitting rules: surrounding spaces, tabs and CR are dropped, a call-like
// form with parentheses and commas splits like spaces, quotes keep an argument with a space whole,
// and an empty line gives an empty name. Leading control bytes 1 and 2 are stripped while the
// trailing 0x7f stays in the name.
TEST(ConsoleLineTest, SplitsCommandsAsTyped) {
  struct Case {
    const char* line;
    const char* name;
    std::vector<std::string> args;
  } const kCases[] = {
      {"ptport 3 0", "ptport", {"3", "0"}},
      {"  reclogon\t1\r", "reclogon", {"1"}},
      {"ptport(3, 1)", "ptport", {"3", "1"}},
      {"setreclogpath \"/tmp/a b\"", "setreclogpath", {"/tmp/a b"}},
      {"", "", {}},
      {"\x01\x02rechelp\x7f", "rechelp\x7f", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    TConsoleLine l = ParseConsoleLine(c.line);
    EXPECT_EQ(l.name, c.name);
    EXPECT_EQ(l.args, c.args);
  }
}

// "0x10" is read as hex, 16. The malformed "abc" and the absent third argument both return the
// fallback 7.
TEST(ConsoleLineTest, NumbersFallBackWhenAbsentOrMalformed) {
  TConsoleLine l = ParseConsoleLine("stoptrans 0x10 abc");
  EXPECT_EQ(ConsoleArgNumber(l, 0, 7), 16u);
  EXPECT_EQ(ConsoleArgNumber(l, 1, 7), 7u);
  EXPECT_EQ(ConsoleArgNumber(l, 2, 7), 7u);
}

const char kPrompt[] = "recordtransfer> ";

// A console client that reads until it sees some text (bounded wait).
class Client {
 public:
  // The socket comes from a loopback connect. ok() reports a failed connect as kNoSocket.
  explicit Client(u16 port) : s_(plat::NetConnectLoopback(port)) {}
  ~Client() { plat::NetClose(s_); }
  bool ok() const { return s_ != plat::kNoSocket; }
  void Send(const std::string& text) { plat::NetSend(s_, text.data(), text.size()); }
  // Checks the text buffered so far before each wait, so text that has already arrived is found at
  // once. Each 20 ms step reads whatever one readable wait gives.
  bool WaitFor(const std::string& needle, int max_ms = 5000) {
    for (int waited = 0; waited < max_ms; waited += 20) {
      if (seen_.find(needle) != std::string::npos) return true;
      std::vector<bool> readable;
      if (plat::NetWaitReadable({s_}, 20, &readable)) {
        char buf[4096];
        long n = plat::NetRecv(s_, buf, sizeof(buf));
        if (n > 0) seen_.append(buf, static_cast<size_t>(n));
      }
    }
    return seen_.find(needle) != std::string::npos;
  }
  // Waits until `needle` has been seen `count` times since the last Clear.
  bool WaitForCount(const std::string& needle, size_t count, int max_ms = 5000) {
    // Each pass pumps about 20 ms of input through WaitFor, using a needle that does not occur,
    // then recounts.
    for (int waited = 0; waited <= max_ms; waited += 20) {
      if (Count(needle) >= count) return true;
      WaitFor("\x01never", 20);
    }
    return false;
  }
  size_t Count(const std::string& needle) const {
    size_t n = 0;
    // The search restarts one character after each hit, so overlapping occurrences are counted
    // too.
    for (size_t at = seen_.find(needle); at != std::string::npos; at = seen_.find(needle, at + 1)) ++n;
    return n;
  }
  void Clear() { seen_.clear(); }

 private:
  plat::Socket s_;
  std::string seen_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  // Port 0 at Start still yields a non-zero Port(), which the clients connect to.
  void SetUp() override {
    DLLInitial();  // registers the commands and the Telnet sink
    ASSERT_TRUE(CVexConsole::Instance().Start(0));
    port_ = CVexConsole::Instance().Port();
    ASSERT_NE(port_, 0);
  }
  // Puts the log flag and print ports 1 and 2 back to the values the tests assume, because
  // commands typed in one test change process-wide state.
  void TearDown() override {
    CVexConsole::Instance().Stop();
    reclogon(0);
    ptport(1, 1);
    ptport(2, 1);
  }
  u16 port_ = 0;
};

TEST_F(ConsoleTest, CommandsTypedIntoTheConsoleTakeEffect) {
  Client c(port_);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.WaitFor("recordtransfer> "));
  c.Send("reclogon 1\n");
  // The greeting prompt is the first; a second one means the command has finished, so reading the
  // global is not racing it.
  ASSERT_TRUE(c.WaitForCount(kPrompt, 2));
  EXPECT_EQ(g_dwRecLogOn.load(), 1u);

  c.Send("ptport 1 0\n");
  ASSERT_TRUE(c.WaitForCount(kPrompt, 3));
  // `ptport 1 0` clears the stdout bit in the global log's print ports.
  EXPECT_EQ(GlobalLog().PrintPorts() & LOG_PORT_STDOUT, 0u);

  c.Clear();
  c.Send("rechelp\n");
  // DEBUG lines reach the console as bare yellow text.
  ASSERT_TRUE(c.WaitFor("Compile Time"));
  ASSERT_TRUE(c.WaitFor("stoptrans (u32 dwIndex = 0)"));
  EXPECT_TRUE(c.WaitFor("\033[33m"));

  c.Clear();
  c.Send("nosuchcommand 1 2\n");
  EXPECT_TRUE(c.WaitFor("unknown command: nosuchcommand"));
}

TEST_F(ConsoleTest, LogPathCommandMovesTheLogFiles) {
  std::string dir = std::string(::testing::TempDir()) + "console_logs";
  plat::MakeDirectory(dir);
  plat::FileDelete(dir + "/recordtransfer_1.log");
  Client c(port_);
  ASSERT_TRUE(c.WaitFor("recordtransfer> "));
  c.Send("setreclogpath " + dir + "\n");
  ASSERT_TRUE(c.WaitForCount(kPrompt, 2));
  LOG_INFO("a line for the moved log\n");
  EXPECT_TRUE(plat::FileExists(dir + "/recordtransfer_1.log"));
  EXPECT_GT(plat::FileSizeOfPath(dir + "/recordtransfer_1.log"), 0);
}

// The scoped block destroys `rude` and closes its socket right after an unterminated line. The
// later checks confirm that the partial line never ran and that new clients are still served.
TEST_F(ConsoleTest, GarbageAndAbruptClientsLeaveTheConsoleWorking) {
  {
    Client rude(port_);
    ASSERT_TRUE(rude.WaitFor("recordtransfer> "));
    rude.Send(std::string(5000, 'x') + "\n");
    EXPECT_TRUE(rude.WaitFor("line too long"));
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    rude.Send(binary);
    rude.Send("reclogon 2");  // half a line, then the client vanishes
  }
  Client a(port_), b(port_);
  ASSERT_TRUE(a.WaitFor("recordtransfer> "));
  ASSERT_TRUE(b.WaitFor("recordtransfer> "));
  EXPECT_EQ(g_dwRecLogOn.load(), 0u);  // the half line never ran
  a.Send("reclogon 3\n");
  ASSERT_TRUE(a.WaitForCount(kPrompt, 2));
  EXPECT_EQ(g_dwRecLogOn.load(), 3u);
  // Both clients see the log lines of the Telnet port.
  LOG_INFO("broadcast check\n");
  EXPECT_TRUE(a.WaitFor("broadcast check"));
  EXPECT_TRUE(b.WaitFor("broadcast check"));
}

// Commands called directly: a null path gives -1 from setreclogpath and RT_ERR_GENERIC from
// SetRecLogFilePath, while port 4 and index 1000 are accepted with 0.
TEST(ConsoleCommandsTest, ArgumentChecks) {
  EXPECT_EQ(setreclogpath(nullptr), -1);
  EXPECT_EQ(SetRecLogFilePath(nullptr), RT_ERR_GENERIC);
  EXPECT_EQ(ptport(4, 1), 0);
  EXPECT_EQ(stoptrans(1000), 0);
}

}  // namespace
