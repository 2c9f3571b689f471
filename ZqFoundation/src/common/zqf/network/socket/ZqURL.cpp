/*
 * Cuts a URL text into its parts and derives finer views from them on request. ParseURLComponents
 * leaves escapes as they stand in the fields; ParseQueryParams and GetCleanPathComponents decode
 * them when called. SplitAuthority and GetPort read the authority text afresh on each call.
 * URLEscapeString goes the other way, for one piece of text.
 */
#include <zqf/network/socket/ZqURL.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <sstream>
#include <stdexcept>

namespace {

constexpr std::string_view kTimestampPrefix = "ZqTimestamp:";

// "+" is a space and "%xx" a byte; two characters always follow a "%".
std::string DecodeURL(const std::string& text) {
  // "a+b%2Fc" becomes "a b/c".
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      // In "ab%4" the "%" is at 2 and the size is 4, so 2 + 2 >= 4 throws; in "%41" 0 + 2 < 3
      // passes.
      if (i + 2 >= text.size()) {
        throw std::invalid_argument("DecodeURL: invalid URL, found '%' char to close to end of: " + text);
      }
      const std::string digits = text.substr(i + 1, 2);
      std::istringstream stream(digits);
      int value = 0;
      if (!(stream >> std::hex >> value)) {
        throw std::invalid_argument("DecodeURL: invalid URL, failed to decode '%" + digits + "'");
      }
      decoded += static_cast<char>(value & 0xFF);
      // Moves to the second digit; the loop's own step then passes it.
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

// Splits at runs of `separator`; an empty text gives no pieces.
std::vector<std::string> SplitAtRuns(std::string_view text, char separator) {
  // "a//b/" gives "a", "b" and an empty last piece, and a leading separator gives an empty first
  // one. An empty text leaves at the first return with one empty piece.
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    pieces.emplace_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) {
      return pieces;
    }
    begin = text.find_first_not_of(separator, end);
    if (begin == std::string_view::npos) {
      pieces.emplace_back();
      return pieces;
    }
  }
}

// The prefix alone does not make a timestamp: when the rest fails to parse, the whole text, prefix
// included, is kept as a string value, so a malformed time does not fail the query.
ZqValue QueryValue(const std::string& text) {
  if (text.size() >= kTimestampPrefix.size() && text.starts_with(kTimestampPrefix)) {
    try {
      ZqTimestamp timestamp;
      timestamp.FromIso8601(text.substr(kTimestampPrefix.size()));
      return ZqValue(timestamp);
    } catch (const std::exception&) {
      // Not a time: the text itself.
    }
  }
  return ZqValue(text);
}

}  // namespace

ZqURL ZqURL::ParseURLComponents(const std::string& text) {
  // ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))? read by hand.
  ZqURL url;
  size_t position = 0;
  const size_t schemeEnd = text.find_first_of(":/?#");
  if (schemeEnd != std::string::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
    url.scheme = text.substr(0, schemeEnd);
    position = schemeEnd + 1;
  }
  if (text.compare(position, 2, "//") == 0) {
    // A failed search returns npos, the largest size_t, so min turns "no delimiter" into the end
    // of the text. The path and query steps below use the same trick.
    const size_t end = std::min(text.find_first_of("/?#", position + 2), text.size());
    url.authority = text.substr(position + 2, end - position - 2);
    position = end;
  }
  const size_t pathEnd = std::min(text.find_first_of("?#", position), text.size());
  url.path = text.substr(position, pathEnd - position);
  position = pathEnd;
  if (position < text.size() && text[position] == '?') {
    const size_t end = std::min(text.find('#', position), text.size());
    url.query = text.substr(position + 1, end - position - 1);
    position = end;
  }
  if (position < text.size()) {
    url.fragment = text.substr(position + 1);
    // "." of the expression takes no line break.
    if (url.fragment.find_first_of("\r\n") != std::string::npos) {
      throw std::invalid_argument("static ZqURL ZqURL::ParseURLComponents(const std::string &) Failed to parse url: " +
                                  text);
    }
  }
  // An empty path leaves pathComponents empty. Leading slashes are dropped before the split:
  // "/a//b/" gives "a", "b" and "", while "/" gives a single empty component.
  if (!url.path.empty()) {
    const size_t first = url.path.find_first_not_of('/');
    url.pathComponents =
        SplitAtRuns(first == std::string::npos ? std::string_view() : std::string_view(url.path).substr(first), '/');
  }
  return url;
}

std::string ZqURL::ToString() const {
  std::string text;
  if (!scheme.empty()) {
    text += scheme + "://";
  }
  text += authority;
  text += path;
  if (!query.empty()) {
    text += "?" + query;
  }
  if (!fragment.empty()) {
    text += "#" + fragment;
  }
  return text;
}

ZqKeyValueList ZqURL::ParseQueryParams() const {
  ZqKeyValueList parameters;
  if (query.empty()) {
    return parameters;
  }
  for (const std::string& piece : SplitAtRuns(DecodeURL(query), '&')) {
    // A leading or trailing "&" leaves an empty piece, which names nothing.
    if (piece.empty()) {
      continue;
    }
    // The last "=" divides the piece: "a=b=1" has the key "a=b" and the value "1".
    const size_t equals = piece.rfind('=');
    // A piece without "=" is kept as a null, which tells "flag" from "flag=", whose value is an
    // empty text.
    if (equals == std::string::npos) {
      parameters.AddNull(piece);
      continue;
    }
    std::string key = piece.substr(0, equals);
    ZqValue value = QueryValue(piece.substr(equals + 1));
    // "id[]=1&id[]=2" collects both values in one list under "id". If "id" holds something other
    // than a list, a new list replaces it; a plain key likewise replaces an earlier value.
    if (key.ends_with("[]")) {
      key.resize(key.size() - 2);
      if (parameters.HasKey(key) && parameters.Get(key).GetValueType() == ZqValue::ZqValueType::ValueList) {
        parameters.Get(key).GetValueList().Add(std::move(value));
      } else {
        parameters.AddOrOverwrite(ZqKeyValuePair(std::move(key), ZqValue(ZqValueList().Add(std::move(value)))));
      }
    } else {
      parameters.AddOrOverwrite(ZqKeyValuePair(std::move(key), std::move(value)));
    }
  }
  return parameters;
}

int ZqURL::GetPort(int defaultPort) const {
  // The default applies only when there is no colon. "h:8080" gives 8080, while "h:" hands stoi an
  // empty text, which makes it throw.
  const size_t colon = authority.find(':');
  return colon == std::string::npos ? defaultPort : std::stoi(authority.substr(colon + 1));
}

ZqURL::AuthorityParts ZqURL::SplitAuthority() const {
  AuthorityParts parts;
  std::string_view hostAndPort = authority;
  // The last "@" ends the user info, so "a@b@h:1" gives "a@b" and leaves "h:1".
  if (const size_t at = hostAndPort.rfind('@'); at != std::string_view::npos) {
    parts.userInfo = std::string(hostAndPort.substr(0, at));
    hostAndPort.remove_prefix(at + 1);
  }
  std::string_view rest;
  // Brackets shield the colons of an IPv6 address from the port search. For "[::1]:80" the bracket
  // closes at 4, so the host is "::1" without brackets and rest is ":80".
  if (hostAndPort.starts_with('[')) {
    const size_t close = hostAndPort.find(']');
    if (close == std::string_view::npos) {
      throw std::invalid_argument("ZqURL::SplitAuthority unclosed '[' in host: " + std::string(hostAndPort));
    }
    parts.host = hostAndPort.substr(1, close - 1);
    rest = hostAndPort.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      throw std::invalid_argument("ZqURL::SplitAuthority text after ']' in host: " + std::string(hostAndPort));
    }
  } else {
    const size_t colon = hostAndPort.find(':');
    parts.host = hostAndPort.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : hostAndPort.substr(colon);
  }
  // Both branches leave rest either empty or starting with its colon, so one character is cut off.
  // "h:" gives an empty port without an error.
  if (!rest.empty()) {
    parts.port = rest.substr(1);
    if (parts.port.find_first_not_of("0123456789") != std::string::npos) {
      throw std::invalid_argument("ZqURL::SplitAuthority invalid port: " + parts.port);
    }
  }
  return parts;
}

// Decoding comes after the split, so an escaped slash stays inside its component. Empty components
// are dropped before skip counts: "/a//b%2Fc/" with skip 1 gives only "b/c".
std::vector<std::string> ZqURL::GetCleanPathComponents(uint64_t skip) const {
  std::vector<std::string> components;
  for (const std::string& component : pathComponents) {
    if (!component.empty()) {
      components.push_back(DecodeURL(component));
    }
  }
  // Also keeps the erase below within the vector.
  if (skip >= components.size()) {
    return {};
  }
  components.erase(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(skip));
  return components;
}

std::string ZqURL::GetCleanPath(uint64_t skip) const {
  std::string text;
  for (const std::string& component : GetCleanPathComponents(skip)) {
    if (!text.empty()) {
      text += '/';
    }
    text += component;
  }
  return text;
}

// Compares the rebuilt texts, so URLs that ToString writes alike are equivalent as keys. An empty
// query or fragment is not written, so "a?" and "a" count as the same.
bool ZqURL::operator<(const ZqURL& other) const { return ToString() < other.ToString(); }

std::string ZqURL::URLEscapeString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 128 up give digit indexes of 0 to 15 below rather than negative
    // ones.
    const auto byte = static_cast<unsigned char>(c);
    // Bytes outside this set are escaped, "-", "." and "_" among them, with lower-case digits: "a
    // b/c" becomes "a%20b%2fc".
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      std::string_view("!'()*~").find(c) != std::string_view::npos;
    if (keep) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0xF];
    }
  }
  return escaped;
}
