/*
 * Serves a text console on the loopback address. Start binds a listener and launches a thread
 * running Run, which waits on the listener and every client, accepts connections and passes
 * received bytes to HandleInput. HandleInput builds a line per client and hands each finished line
 * to Execute, which runs the registered command. VexPrintf formats log text, turns lone LF into CR
 * LF and broadcasts it to every client. Separate mutexes guard start/stop, the client list and the
 * command table. The console thread runs commands with none of them held, so a command may log or
 * call Stop.
 */
#include "control/VexConsole.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
const char kPrompt[] = "recordtransfer> ";
// Set by VexInit and cleared by VexQuit; it tells whether init ran, not whether the console is
// listening.
std::atomic<bool> g_bVexInitd{false};
// Written at start-up by the library's load-time constructor, which may run
// before this file's statics are constructed: a function-local static.
std::string& VexModuleName() {
  static std::string name;
  return name;
}
}  // namespace

CVexConsole& CVexConsole::Instance() {
  // Never destroyed: the logger may print through it while the process exits.
  static CVexConsole* console = new CVexConsole();
  return *console;
}

// A thread whose command called Stop has left Run but is still unjoined, since m_bThreadStarted
// stays true, so it is joined here before a new listener is opened.
bool CVexConsole::Start(u16 port) {
  std::lock_guard<std::mutex> lock(m_startLock);
  if (m_bRunning.load()) return true;
  if (m_bThreadStarted) {  // a thread that stopped itself from a command
    plat::ThreadJoin(m_thread);
    m_bThreadStarted = false;
  }
  m_listener = plat::NetListenLoopback(port);
  if (m_listener == plat::kNoSocket) return false;
  // With port 0 the system picks the port; reading it back lets Port report the real one.
  m_wPort = plat::NetLocalPort(m_listener);
  m_bStop = false;
  // Set before the thread starts, so IsRunning and Broadcast work as soon as Start returns; Run
  // clears it when it exits.
  m_bRunning = true;
  if (!plat::ThreadStart(&m_thread, [this] { Run(); }, 0x100000, "VexConsole")) {
    m_bRunning = false;
    plat::NetClose(m_listener);
    m_listener = plat::kNoSocket;
    return false;
  }
  m_bThreadStarted = true;
  return true;
}

// Run sees m_bStop within one 100 ms wait and exits, closing every socket; when called on the
// console thread itself, only the flag is raised.
void CVexConsole::Stop() {
  std::lock_guard<std::mutex> lock(m_startLock);
  if (!m_bThreadStarted) return;
  m_bStop = true;
  if (plat::ThreadIsSelf(m_thread)) return;  // joined by the next Start/Stop
  plat::ThreadJoin(m_thread);
  m_bThreadStarted = false;
}

void CVexConsole::RegisterCommand(const std::string& name, Command command) {
  std::lock_guard<std::mutex> lock(m_commandLock);
  // A second registration under the same name replaces the first.
  m_commands[name] = std::move(command);
}

void CVexConsole::Broadcast(const char* text, size_t len) {
  if (!m_bRunning.load() || text == nullptr || len == 0) return;
  std::lock_guard<std::mutex> lock(m_clientLock);
  for (const Client& c : m_clients) plat::NetSend(c.socket, text, len);
}

void CVexConsole::Reply(const Client& client, const std::string& text) {
  plat::NetSend(client.socket, text.data(), text.size());
}

void CVexConsole::Run() {
  while (!m_bStop.load()) {
    // Rebuilt on each pass with the listener at index 0, so readable[i] lines up with sockets[i]
    // and the client loop starts at 1.
    std::vector<plat::Socket> sockets{m_listener};
    {
      std::lock_guard<std::mutex> lock(m_clientLock);
      for (const Client& c : m_clients) sockets.push_back(c.socket);
    }
    std::vector<bool> readable;
    // A bounded wait, so a stop request is seen promptly.
    if (!plat::NetWaitReadable(sockets, 100, &readable)) continue;
    if (readable[0]) {
      plat::Socket s;
      while ((s = plat::NetAccept(m_listener)) != plat::kNoSocket) {
        std::lock_guard<std::mutex> lock(m_clientLock);
        m_clients.push_back(Client{s, std::string(), false});
        const char hello[] = "recordtransfer console. Type rechelp for help.\r\n";
        plat::NetSend(s, hello, sizeof(hello) - 1);
        plat::NetSend(s, kPrompt, sizeof(kPrompt) - 1);
      }
    }
    for (size_t i = 1; i < sockets.size(); ++i) {
      if (!readable[i]) continue;
      char buf[1024];
      long n = plat::NetRecv(sockets[i], buf, sizeof(buf));
      // Find the client again: commands may have changed the list.
      std::unique_lock<std::mutex> lock(m_clientLock);
      size_t idx = 0;
      while (idx < m_clients.size() && m_clients[idx].socket != sockets[i]) ++idx;
      if (idx == m_clients.size()) continue;
      if (n <= 0) {
        plat::NetClose(m_clients[idx].socket);
        m_clients.erase(m_clients.begin() + static_cast<long>(idx));
        continue;
      }
      // HandleInput works on a copy so the lock can be released. Afterwards pending and overflow
      // are written back to the entry with the same socket; if that entry is gone, the state is
      // lost.
      Client client = m_clients[idx];
      lock.unlock();
      // Commands run without the client lock: they log, and logging broadcasts.
      HandleInput(client, buf, static_cast<size_t>(n));
      lock.lock();
      for (Client& c : m_clients) {
        if (c.socket == client.socket) {
          c.pending = client.pending;
          c.overflow = client.overflow;
        }
      }
    }
  }
  std::lock_guard<std::mutex> lock(m_clientLock);
  for (const Client& c : m_clients) plat::NetClose(c.socket);
  m_clients.clear();
  plat::NetClose(m_listener);
  m_listener = plat::kNoSocket;
  m_bRunning = false;
}

// Bytes collect per client until '\n', and every other byte, '\r' included, is appended. With
// kMaxLine 512, a 600-byte line sets overflow when its 513th byte arrives and drops the rest; at
// '\n' it replies "line too long" instead of running anything. A line of exactly 512 bytes still
// runs. A prompt follows every line, empty ones included.
void CVexConsole::HandleInput(Client& client, const char* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    char ch = data[i];
    if (ch == '\n') {
      if (client.overflow) {
        Reply(client, "line too long, ignored\r\n");
        client.overflow = false;
      } else {
        Execute(client, client.pending);
      }
      client.pending.clear();
      Reply(client, kPrompt);
      continue;
    }
    if (client.overflow) continue;
    if (client.pending.size() >= kMaxLine) {
      client.overflow = true;
      client.pending.clear();
      continue;
    }
    client.pending += ch;
  }
}

// The command is copied out under m_commandLock and called after the lock is released, so a
// command may register commands itself. A line with an empty name does nothing here, and the
// caller still sends the prompt.
void CVexConsole::Execute(Client& client, const std::string& text) {
  TConsoleLine line = ParseConsoleLine(text);
  if (line.name.empty()) return;
  Command command;
  {
    std::lock_guard<std::mutex> lock(m_commandLock);
    auto it = m_commands.find(line.name);
    if (it != m_commands.end()) command = it->second;
  }
  if (!command) {
    Reply(client, "unknown command: " + line.name + "\r\n");
    return;
  }
  command(line);
}

BOOL32 IsVexInitd() { return g_bVexInitd.load() ? TRUE : FALSE; }

// The five arguments are ignored. The variable must parse fully as a decimal number no larger than
// 65535. "8080" listens on 8080 and "0" on any free port, while "80x" or "70000" only print an
// error.
void VexInit(u32, u32, u32, u32, u32) {
  g_bVexInitd = true;
  const char* port = plat::GetEnv("RECORDTRANSFER_CONSOLE_PORT");
  if (port == nullptr || *port == 0) return;
  char* end = nullptr;
  unsigned long p = std::strtoul(port, &end, 10);
  if (end == port || *end != 0 || p > 65535) {
    std::fprintf(stderr, "recordtransfer: RECORDTRANSFER_CONSOLE_PORT=%s is not a port\n", port);
    return;
  }
  if (!CVexConsole::Instance().Start(static_cast<u16>(p)))
    std::fprintf(stderr, "recordtransfer: console port %lu cannot be opened\n", p);
}

void VexRegistModule(const char* pchName) {
  if (pchName != nullptr) VexModuleName() = pchName;
}

void VexQuit() {
  CVexConsole::Instance().Stop();
  g_bVexInitd = false;
}

// Nothing is formatted while the console is down. vsnprintf reports the untruncated length, so a
// 1500-byte message is cut to the 1099 bytes that fit. A '\n' already preceded by '\r' is left
// alone, so "a\nb\r\n" goes out as "a\r\nb\r\n".
void VexPrintf(u32, u32, const char* pchFormat, ...) {
  if (pchFormat == nullptr || !CVexConsole::Instance().IsRunning()) return;
  char buf[1100];
  va_list ap;
  va_start(ap, pchFormat);
  int n = vsnprintf(buf, sizeof(buf), pchFormat, ap);
  va_end(ap);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
  // Telnet clients want CR LF line ends.
  std::string out;
  out.reserve(len + 8);
  for (size_t i = 0; i < len; ++i) {
    if (buf[i] == '\n' && (i == 0 || buf[i - 1] != '\r')) out += '\r';
    out += buf[i];
  }
  CVexConsole::Instance().Broadcast(out.data(), out.size());
}
