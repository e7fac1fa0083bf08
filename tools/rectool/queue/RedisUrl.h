// Where the job queue's Redis server is and how to log in to it:
// redis://[[USER]:PASSWORD@]HOST[:PORT][/DB], user and password
// percent-encoded, as redis-cli reads it (USER@ alone is a password, as
// there). The password may instead come from a file or from REDISCLI_AUTH,
// so that `ps` does not show it. Messages show the URL only redacted.
#ifndef RECTOOL_REDISURL_H
#define RECTOOL_REDISURL_H

#include <string>

class RedisUrl {
 public:
  // Parses url, then takes the password, if the URL has none, from the
  // first line of passwordFile (empty: none) or else from the environment
  // variable REDISCLI_AUTH. False with *error (credentials redacted) for a
  // malformed URL, rediss:// (this build's hiredis has no TLS) or an
  // unreadable password file.
  bool Parse(const std::string& url, const std::string& passwordFile, std::string* error);

  const std::string& Host() const { return m_host; }
  int Port() const { return m_port; }
  const std::string& User() const { return m_user; }          // empty: the default user
  const std::string& Password() const { return m_password; }  // empty: no AUTH
  const std::string& Db() const { return m_db; }              // empty: database 0
  // The URL as given, with any password replaced by "***".
  const std::string& Redacted() const { return m_redacted; }

  // Any text with the password of every URL in it replaced by "***".
  static std::string Redact(const std::string& text);

 private:
  std::string m_host = "127.0.0.1";
  int m_port = 6379;
  std::string m_user;
  std::string m_password;
  std::string m_db;
  std::string m_redacted;
};

#endif  // RECTOOL_REDISURL_H
