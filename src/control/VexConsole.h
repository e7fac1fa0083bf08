// Stand-in for the maker's platform library: a line-oriented diagnostic
// console on the loopback address. A person reaches it with telnet or nc;
// it shows the Telnet print port's lines and runs console commands.
// It is off unless RECORDTRANSFER_CONSOLE_PORT names a port.
#ifndef RT_CONTROL_VEXCONSOLE_H
#define RT_CONTROL_VEXCONSOLE_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "base/PlatformNet.h"
#include "control/ConsoleLine.h"
#include "recordtransfer/rt_types.h"

class CVexConsole {
 public:
  using Command = std::function<void(const TConsoleLine&)>;

  static CVexConsole& Instance();

  // Starts the listener on 127.0.0.1:port (0: any free port). False when
  // the port cannot be bound.
  bool Start(u16 port);
  // Stops the listener and drops every client. Safe from a command handler.
  void Stop();
  bool IsRunning() const { return m_bRunning.load(); }
  u16 Port() const { return m_wPort.load(); }

  void RegisterCommand(const std::string& name, Command command);
  // Sends text to every connected client; never blocks (a client that does
  // not read loses text rather than holding up the logger).
  void Broadcast(const char* text, size_t len);

  // Longest input line accepted; longer lines are discarded whole.
  static constexpr size_t kMaxLine = 512;

 private:
  CVexConsole() = default;
  struct Client {
    plat::Socket socket;
    std::string pending;  // bytes of the line being typed
    bool overflow;        // discarding the rest of an over-long line
  };
  void Run();
  void HandleInput(Client& client, const char* data, size_t len);
  void Execute(Client& client, const std::string& line);
  void Reply(const Client& client, const std::string& text);

  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bStop{false};
  std::atomic<u16> m_wPort{0};
  plat::Socket m_listener = plat::kNoSocket;
  plat::ThreadHandle m_thread = 0;
  bool m_bThreadStarted = false;
  std::mutex m_startLock;  // guards Start/Stop
  std::mutex m_clientLock;  // guards m_clients
  std::vector<Client> m_clients;
  std::mutex m_commandLock;  // guards m_commands
  std::map<std::string, Command> m_commands;
};

// The platform library's calls, as start-up and the logger use them.
BOOL32 IsVexInitd();
void VexInit(u32 dwA, u32 dwB, u32 dwC, u32 dwD, u32 dwE);
void VexRegistModule(const char* pchName);
void VexQuit();
void VexPrintf(u32 dwPort, u32 dwFlag, const char* pchFormat, ...) __attribute__((format(printf, 3, 4)));

#endif  // RT_CONTROL_VEXCONSOLE_H
