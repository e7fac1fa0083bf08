// The queue's server address: user, password and database as redis-cli
// reads them, the password from a file or the environment, and messages
// that never show it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "queue/RedisUrl.h"

namespace {

// Sets (or with null, unsets) REDISCLI_AUTH for one scope.
class ScopedAuthEnv {
 public:
  explicit ScopedAuthEnv(const char* value) {
    if (const char* old = getenv("REDISCLI_AUTH")) m_old = old, m_had = true;
    if (value) setenv("REDISCLI_AUTH", value, 1);
    else unsetenv("REDISCLI_AUTH");
  }
  ~ScopedAuthEnv() {
    if (m_had) setenv("REDISCLI_AUTH", m_old.c_str(), 1);
    else unsetenv("REDISCLI_AUTH");
  }

 private:
  std::string m_old;
  bool m_had = false;
};

TEST(RedisUrl, ReadsUserPasswordHostPortAndDatabase) {
  struct Case {
    const char* url;
    const char* env;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* db;
    const char* redacted;
  } const kCases[] = {
      {"redis://queue:6380", nullptr, "queue", 6380, "", "", "", "redis://queue:6380"},
      {"redis://:S3cretPw@127.0.0.1:6379/2", nullptr, "127.0.0.1", 6379, "", "S3cretPw", "2",
       "redis://:***@127.0.0.1:6379/2"},
      {"redis://alice:pw@host", nullptr, "host", 6379, "alice", "pw", "", "redis://alice:***@host"},
      // redis-cli's reading: one word before '@' is a password.
      {"redis://justapassword@host:1", nullptr, "host", 1, "", "justapassword", "", "redis://***@host:1"},
      {"redis://al%40ce:p%3Aw%2F@h", nullptr, "h", 6379, "al@ce", "p:w/", "", "redis://al%40ce:***@h"},
      {"redis://:a/b@c@h:7", nullptr, "h", 7, "", "a/b@c", "", "redis://:***@h:7"},
      {"host:1234", nullptr, "host", 1234, "", "", "", "host:1234"},
      {"redis://127.0.0.1:6379", "FromEnv", "127.0.0.1", 6379, "", "FromEnv", "", "redis://127.0.0.1:6379"},
      {"redis://alice@h", "FromEnv", "h", 6379, "", "alice", "", "redis://***@h"},
      {"redis://alice:@h", "FromEnv", "h", 6379, "alice", "FromEnv", "", "redis://alice:***@h"},
      {"redis://:inurl@h", "FromEnv", "h", 6379, "", "inurl", "", "redis://:***@h"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    ScopedAuthEnv env(c.env);
    RedisUrl u;
    std::string error;
    ASSERT_TRUE(u.Parse(c.url, "", &error)) << error;
    EXPECT_EQ(u.Host(), c.host);
    EXPECT_EQ(u.Port(), c.port);
    EXPECT_EQ(u.User(), c.user);
    EXPECT_EQ(u.Password(), c.password);
    EXPECT_EQ(u.Db(), c.db);
    EXPECT_EQ(u.Redacted(), c.redacted);
  }
}

TEST(RedisUrl, RefusalsNeverShowThePassword) {
  struct Case {
    const char* url;
    const char* says;
  } const kCases[] = {
      {"redis://admin:S3cretPw@127.0.0.1:http", "bad port in redis://admin:***@127.0.0.1:http"},
      {"redis://:S3cretPw@127.0.0.1:70000", "bad port"},
      {"redis://:S3cretPw@127.0.0.1:6379/x", "bad database number"},
      {"rediss://admin:S3cretPw@127.0.0.1:6379", "TLS"},
      {"http://admin:S3cretPw@127.0.0.1", "must start with redis://"},
      {"redis://admin:S3cretPw%zz@127.0.0.1", "%-escape"},
  };
  ScopedAuthEnv env(nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    RedisUrl u;
    std::string error;
    EXPECT_FALSE(u.Parse(c.url, "", &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("S3cretPw"), std::string::npos) << error;
  }
}

TEST(RedisUrl, RedactsEveryUrlInAText) {
  EXPECT_EQ(RedisUrl::Redact("a redis://u:p1@h and rediss://:p2@g/0, http://p3@x done"),
            "a redis://u:***@h and rediss://:***@g/0, http://***@x done");
  EXPECT_EQ(RedisUrl::Redact("no url here, user@host"), "no url here, user@host");
}

TEST(RedisUrl, PasswordFileComesBeforeTheEnvironmentAndAfterTheUrl) {
  const std::string file = std::string(::testing::TempDir()) + "redisurl_pw_" + std::to_string(getpid());
  std::ofstream(file) << "FromFile\r\nsecond line\n";
  ScopedAuthEnv env("FromEnv");
  RedisUrl fromFile, fromUrl, missing;
  std::string error;
  ASSERT_TRUE(fromFile.Parse("redis://alice:@h", file, &error)) << error;
  EXPECT_EQ(fromFile.User(), "alice");
  EXPECT_EQ(fromFile.Password(), "FromFile");
  ASSERT_TRUE(fromUrl.Parse("redis://:inurl@h", file, &error)) << error;
  EXPECT_EQ(fromUrl.Password(), "inurl");
  EXPECT_FALSE(missing.Parse("redis://h", file + ".none", &error));
  EXPECT_NE(error.find("cannot read the password file"), std::string::npos) << error;
  unlink(file.c_str());
}

}  // namespace
