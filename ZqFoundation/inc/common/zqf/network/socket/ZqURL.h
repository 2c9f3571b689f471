#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZqKeyValueList;

// A URL split into its parts as RFC 3986 (appendix B) reads them. The parts hold the text as
// written; percent escapes are decoded only when parameters or path components are read. A
// plain value.
class ZqURL {
 public:
  std::string scheme;     // without the ":"
  std::string authority;  // between "//" and the next "/", "?" or "#"
  std::string path;       // as written, leading "/" included
  // The path without its leading "/"s, split at runs of "/" ("/a//b/" gives a, b and "").
  std::vector<std::string> pathComponents;
  std::string query;     // after "?", without it
  std::string fragment;  // after "#", without it

  // Splits any text except one whose fragment holds a line break (std::invalid_argument).
  // Works without regular expressions, so no input can exhaust the stack.
  static ZqURL ParseURLComponents(const std::string& text);

  // The parts joined again ("scheme://" only with a scheme); path components are not used.
  std::string ToString() const;
  // The decoded query as a list: "a=1&t[]=2&flag" gives a = "1", t = ["2"], flag = null. Values
  // "ZqTimestamp:<ISO 8601>" become time stamps. Throws std::invalid_argument for a bad escape,
  // and the list's duplicate-key error for a repeated parameter without "=".
  ZqKeyValueList ParseQueryParams() const;
  // The number after the first ":" of the authority (std::stoi), `defaultPort` without one.
  // Reads neither user information nor IPv6 literals; SplitAuthority does.
  int GetPort(int defaultPort) const;

  struct AuthorityParts {
    std::optional<std::string> userInfo;  // before the last "@" (without it); none without "@"
    std::string host;                     // an IP literal without its brackets
    std::string port;                     // the decimal digits after the host's ":"; empty for none
  };
  // The authority split once: user information up to its last "@", then the host (an IPv6
  // literal in brackets), then ":" and the port. An empty port ("host:") counts as none.
  // Throws std::invalid_argument for an unclosed "[", text after "]" other than ":port", or a
  // port that is not decimal digits; the text names the host part, never the user information.
  AuthorityParts SplitAuthority() const;
  // The non-empty path components, decoded, without the first `skip`.
  std::vector<std::string> GetCleanPathComponents(uint64_t skip) const;
  // GetCleanPathComponents joined with "/".
  std::string GetCleanPath(uint64_t skip) const;

  // Compares the ToString texts byte by byte.
  bool operator<(const ZqURL& other) const;

  // Percent-escapes every byte except A-Z, a-z, 0-9 and !'()*~ (lower-case hex digits).
  static std::string URLEscapeString(std::string_view text);
};
