/*
 * Parses a Redis URL into host, port, user, password and database, keeping the member defaults for
 * any part it lacks, and redacts credentials from text for messages. Parse fills m_redacted before
 * anything else so every error can show it, then peels the URL from the front and back: scheme,
 * userinfo up to the last '@', the database after the first '/', the port after the last ':'.
 */
#include "queue/RedisUrl.h"

#include <cstdlib>
#include <fstream>

namespace {

const char kScheme[] = "redis://";
const char kTlsScheme[] = "rediss://";
const char kHidden[] = "***";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; false for a broken escape.
bool PercentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool AllDigits(const std::string& s) {
  // An empty string fails, so "host:" is a bad port; an empty database is let through separately.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string RedisUrl::Redact(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (size_t sep; (sep = text.find("://", from)) != std::string::npos;) {
    const size_t start = sep + 3;
    // The credentials end at the word's last '@' (a password may hold '/').
    size_t end = text.find_first_of(" \t\r\n'\"", start);
    if (end == std::string::npos) end = text.size();
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    out.append(text, from, start - from);
    // An '@' found before start belongs to earlier text, so the word keeps no credentials and is
    // copied as it is.
    if (at != std::string::npos && at >= start) {
      const size_t colon = text.find(':', start);
      // The user stays readable; without a ':' the whole userinfo is a password and is hidden.
      if (colon != std::string::npos && colon < at) out.append(text, start, colon + 1 - start);
      out += kHidden;
      out += '@';
      from = at + 1;
    } else {
      from = start;
    }
  }
  out.append(text, from, std::string::npos);
  return out;
}

bool RedisUrl::Parse(const std::string& url, const std::string& passwordFile, std::string* error) {
  m_redacted = Redact(url);
  std::string rest = url;
  // Caught first so the message says why TLS is refused instead of the generic scheme error.
  if (rest.compare(0, sizeof(kTlsScheme) - 1, kTlsScheme) == 0) {
    *error = m_redacted + ": TLS (rediss://) is not supported: this build's hiredis has no TLS; reach the server "
             "through a TLS tunnel instead";
    return false;
  }
  if (rest.compare(0, sizeof(kScheme) - 1, kScheme) == 0) {
    rest = rest.substr(sizeof(kScheme) - 1);
  } else if (rest.find("://") != std::string::npos) {
    *error = m_redacted + ": the URL must start with redis://";
    return false;
  }
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string userinfo = rest.substr(0, at);
    const size_t colon = userinfo.find(':');
    const bool ok = colon == std::string::npos
                        ? PercentDecode(userinfo, &m_password)
                        : PercentDecode(userinfo.substr(0, colon), &m_user) &&
                              PercentDecode(userinfo.substr(colon + 1), &m_password);
    if (!ok) {
      *error = m_redacted + ": a broken %-escape in the user or password";
      return false;
    }
    rest = rest.substr(at + 1);
  }
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    m_db = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (!m_db.empty() && !AllDigits(m_db)) {
      *error = "bad database number in " + m_redacted;
      return false;
    }
  }
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    // At most five digits keeps strtol in range; "0" and "70000" both end up outside 1 to 65535.
    const long p = AllDigits(port) && port.size() <= 5 ? std::strtol(port.c_str(), nullptr, 10) : -1;
    if (p <= 0 || p > 65535) {
      *error = "bad port in " + m_redacted;
      return false;
    }
    m_port = static_cast<int>(p);
    rest = rest.substr(0, colon);
  }
  if (!rest.empty()) m_host = rest;
  // A password in the URL wins over the file and the environment.
  if (!m_password.empty()) return true;
  if (!passwordFile.empty()) {
    std::ifstream in(passwordFile);
    if (!in || !std::getline(in, m_password)) {
      *error = "cannot read the password file " + passwordFile;
      return false;
    }
    // Drops the '\r' a CRLF file leaves at the line's end.
    if (!m_password.empty() && m_password.back() == '\r') m_password.pop_back();
    if (m_password.empty()) {
      *error = "the password file " + passwordFile + " is empty";
      return false;
    }
    return true;
  }
  if (const char* env = std::getenv("REDISCLI_AUTH")) m_password = env;
  return true;
}
