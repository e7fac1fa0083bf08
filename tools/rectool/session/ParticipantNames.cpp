/*
 * Wraps the library's per-port name calls: parses PORT=NAME arguments, writes a map of names
 * beside a recording, reads back ports 0-15 that have a name, and turns result codes into words.
 */
#include "session/ParticipantNames.h"

#include <cstdlib>

const char* NameResultText(u16 rc) {
  switch (rc) {
    case RT_OK: return "accepted";
    case RT_NAME_ERR_PORT: return "the port is not 0-15";
    case RT_NAME_ERR_EMPTY: return "the name is empty";
    case RT_NAME_ERR_TOO_LONG: return "the name is longer than 255 bytes";
    case RT_NAME_ERR_UTF8: return "the name is not valid UTF-8 or holds a control character";
    case RT_NAME_ERR_FILE: return "the names file beside the recording cannot be written";
    case RT_NAME_NONE: return "the port has no name";
    case RT_NAME_ERR_BUFFER: return "the name does not fit the buffer";
    default: return "unknown result";
  }
}

// Text with no '=' gives an empty number and is refused. The name may be empty ("3=" is accepted);
// the library judges it when it is saved.
bool ParseNameArg(const std::string& text, u32* port, std::string* name, std::string* error) {
  const size_t eq = text.find('=');
  char* end = nullptr;
  const std::string num = eq == std::string::npos ? std::string() : text.substr(0, eq);
  const unsigned long v = std::strtoul(num.c_str(), &end, 10);
  // A leading '-' makes strtoul wrap to a huge value, which is then refused by the limit of 15.
  if (num.empty() || *end != 0 || v > 15) {
    *error = "'" + text + "' is not PORT=NAME with PORT 0-15";
    return false;
  }
  *port = static_cast<u32>(v);
  *name = text.substr(eq + 1);
  return true;
}

bool SaveParticipantNames(const std::string& tmpPath, const std::map<u32, std::string>& names, std::string* error) {
  error->clear();
  // Each name is tried even after an earlier one is refused; the refusals are joined with "; ".
  for (const auto& kv : names) {
    const u16 rc = RtSetParticipantName(tmpPath.c_str(), kv.first, kv.second.c_str());
    if (rc != RT_OK)
      *error += std::string(error->empty() ? "" : "; ") + "name of port " + std::to_string(kv.first) + " refused (" +
                std::to_string(rc) + "): " + NameResultText(rc);
  }
  return error->empty();
}

std::map<u32, std::string> LoadParticipantNames(const std::string& tmpPath) {
  std::map<u32, std::string> names;
  // One byte beyond the longest name, for the terminator. Ports that return any code other than
  // RT_OK are left out.
  char buf[RT_NAME_MAX_BYTES + 1];
  for (u32 port = 0; port < 16; ++port)
    if (RtGetParticipantName(tmpPath.c_str(), port, buf, sizeof(buf)) == RT_OK) names[port] = buf;
  return names;
}
