#include <zqf/text/ZqRedaction.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ZqRedactionTest, RedactsSecretsInsideValues) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const std::vector<Case> cases = {
      // Proxy variables and connection strings with credentials.
      {"http://user:pa55@proxy.example:3128/", "http://<redacted>@proxy.example:3128/"},
      {"socks5h://u@proxy:1080", "socks5h://<redacted>@proxy:1080"},
      {"postgresql://app:hunter2@db/main?sslmode=require&password=x",
       "postgresql://<redacted>@db/main?sslmode=<redacted>&password=<redacted>"},
      // The host is what follows the last "@".
      {"https://evil.example:443@updates.example/x", "https://<redacted>@updates.example/x"},
      {"https://a@b@c/p", "https://<redacted>@c/p"},
      {"Server=db;User Id=app;Password=hunter2;Timeout=3", "Server=db;User Id=app;Password=<redacted>;Timeout=3"},
      {"host=db port=5432 password='s p;w' user=app", "host=db port=5432 password='<redacted>' user=app"},
      {"Driver={X};Uid=app;Pwd=hunter2", "Driver={X};Uid=app;Pwd=<redacted>"},
      {"--api-token=abc --verbose", "--api-token=<redacted> --verbose"},
      {"AUTH_COOKIE=\"v=1\"", "AUTH_COOKIE=\"<redacted>\""},
      // Query values of URLs, empty pieces and the fragment kept.
      {"fetch https://h:8443/f.bin?&sig=ab%3D&flag#part failed",
       "fetch https://h:8443/f.bin?&sig=<redacted>&flag#part failed"},
      {"https://h/?", "https://h/?"},
      {"see <https://h/p?k=v>.", "see <https://h/p?k=<redacted>>."},
      // Nothing secret.
      {"https://updates.example/x", "https://updates.example/x"},
      {"mail user@example.com about a=b=c; key", "mail user@example.com about a=b=c; key"},
      {"://u:p@h", "://u:p@h"},
      {"password=", "password="},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqRedaction::RedactSecrets(c.text), c.redacted) << c.text;
  }
}

TEST(ZqRedactionTest, KnowsNamesOfSecrets) {
  for (const char* name :
       {"API_TOKEN", "db_password", "Secret", "SSH_KEY_FILE", "authorization", "CREDENTIALS", "cookie"}) {
    EXPECT_TRUE(ZqRedaction::NameSuggestsSecret(name)) << name;
  }
  for (const char* name : {"PATH", "PWD", "http_proxy", "", "TOKE"}) {
    EXPECT_FALSE(ZqRedaction::NameSuggestsSecret(name)) << name;
  }
}

}  // namespace
