#pragma once

#include <string>
#include <string_view>

// Secrets inside texts that go to logs and diagnostics archives. Any thread.
class ZqRedaction {
 public:
  // What stands in place of a secret.
  static constexpr std::string_view kMark = "<redacted>";

  // Whether a name (of a variable, a field, a parameter) suggests that its value is a secret: it
  // contains TOKEN, PASS, SECRET, KEY, AUTH, CREDENTIAL or COOKIE, letter case ignored.
  static bool NameSuggestsSecret(std::string_view name);

  // The text with the secrets inside it replaced by kMark, everything else kept:
  // - the user information of every URL: "http://user:password@proxy:3128/" gives
  //   "http://<redacted>@proxy:3128/";
  // - every value of a URL's query: "https://h/f?sig=x&v=1" gives
  //   "https://h/f?sig=<redacted>&v=<redacted>";
  // - the value of every name=value pair whose name suggests a secret, or is "pwd":
  //   "Server=db;Password=x" gives "Server=db;Password=<redacted>". Such a value ends at ";",
  //   "&", ",", white space or the text's end; a quoted one at its closing quote (the quotes
  //   stay).
  // A URL starts at "<scheme>://" and ends at white space, a quote, "<" or ">".
  static std::string RedactSecrets(std::string_view text);
};
