// Collects what the process-wide logger sends to the Telnet port (INFO,
// ERROR and DEBUG lines) while in scope; usable from any thread.
#ifndef RT_TESTS_BASE_TELNETCAPTURE_H
#define RT_TESTS_BASE_TELNETCAPTURE_H

#include <mutex>
#include <string>
#include <thread>

#include "base/CodecWrapperLog.h"

class TelnetCapture {
 public:
  TelnetCapture() {
    Clear();
    GlobalLog().SetTelnetSink(&TelnetCapture::Sink);
  }
  ~TelnetCapture() { GlobalLog().SetTelnetSink(nullptr); }

  std::string Text() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Store();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().clear();
  }
  // Waits until `part` has been logged (no time limit: the test's own
  // time-out catches a hang).
  void WaitFor(const std::string& part) const {
    while (Text().find(part) == std::string::npos) std::this_thread::yield();
  }

 private:
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Store() += text;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& Store() {
    static std::string s;
    return s;
  }
};

#endif  // RT_TESTS_BASE_TELNETCAPTURE_H
