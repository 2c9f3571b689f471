/*
 * Turns what a DNS-SD service announces into values the camera classes can use: a host name into a
 * dotted IPv4 address, and a TXT record into a key-value list. A TXT value is tried as JSON first
 * and as a string next, and is kept as raw bytes when nothing fits. A failed look-up is logged and
 * gives an empty string.
 */
#include <zqf/camera/network/ZqNetServiceRecord.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParseError.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace {

using Type = ZqValue::ZqValueType;

// The value of the whole text as JSON, when it parses and nothing follows it.
std::optional<ZqValue> ParseWhole(const std::string& text) {
  try {
    auto stream = ZqBufferIoStream::Open(text);
    auto value = ZqJsonParser::ParseAsZqValue(stream, -1);
    // Text left over after the value makes the parse fail, so "12" is a number, while "12abc" is
    // not and goes on to be tried as a string.
    if (!value || !stream->HasReachedEndOfStream()) return std::nullopt;
    return *value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string JsonStringLiteral(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    // Escaped so that these characters stay part of the text: a"b becomes "a\"b".
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

// The text must not be empty, as front() is called at once; ParseTxtRecord gives empty values a
// null instead. The order of the attempts decides the type: "12" would also pass as a string if
// that were tried first.
ZqValue TypedValue(const std::string& text) {
  const char first = text.front();
  if ((first >= '0' && first <= '9') || first == '-' || first == '{' || first == '[') {
    if (auto value = ParseWhole(text)) {
      const Type type = value->GetValueType();
      if (type == Type::KeyValueList || type == Type::ValueList || type == Type::Number) return *value;
    }
  }
  if (text == "true" || text == "false" || text == "null") {
    if (auto value = ParseWhole(text)) return *value;
  }
  if (auto value = ParseWhole(JsonStringLiteral(text)); value && value->GetValueType() == Type::String) {
    return *value;
  }
  // Text that fitted none of the attempts above may still be an object once its line feeds are
  // gone. Other types found this way are ignored.
  std::string withoutLineFeeds = text;
  withoutLineFeeds.erase(std::remove(withoutLineFeeds.begin(), withoutLineFeeds.end(), '\n'), withoutLineFeeds.end());
  if (auto value = ParseWhole(withoutLineFeeds); value && value->GetValueType() == Type::KeyValueList) {
    return *value;
  }
  auto bytes = std::make_shared<ZqHeapDataBlock>(text.size(), std::nullopt);
  std::memcpy(bytes->Data(), text.data(), text.size());
  return ZqValue(std::shared_ptr<const ZqDataBlock>(std::move(bytes)));
}

}  // namespace

std::string ResolveHostToIpv4(const std::string& host, const std::string& port) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
    char text[INET_ADDRSTRLEN] = {};
    // An address already spelled the way inet_ntop prints it is returned as it stands; anything
    // else goes through the resolver.
    if (::inet_ntop(AF_INET, &parsed, text, sizeof(text)) != nullptr && host == text) return host;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The port must be a number; no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* results = nullptr;
  const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &results);
  if (error != 0) {
    ZqPrintWarning("Hostname resolution failed for '%s' (port %s): %s", host.c_str(), port.c_str(),
                   ::gai_strerror(error));
    return "";
  }
  std::string address;
  for (const addrinfo* at = results; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text)) != nullptr) {
      address = text;
      break;
    }
  }
  ::freeaddrinfo(results);
  return address;
}

ZqKeyValueList ParseTxtRecord(const ZqNetService& service) {
  ZqKeyValueList list;
  // A TXT record without entries is a single zero byte, so a size of one holds nothing to read.
  if (!service.txtRecord || service.txtRecord->Size() <= 1) return list;
  auto stream = ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(service.txtRecord));
  while (!stream->HasReachedEndOfStream()) {
    uint8_t length = 0;
    // An entry is one length byte followed by that many bytes. With 4 and "a=12", equals is 1, the
    // key is "a" and the value text "12" becomes a number.
    stream->Read(&length, 1);
    std::string entry(length, '\0');
    if (length > 0) stream->Read(entry.data(), length);
    const auto equals = entry.find('=');
    const std::string key = entry.substr(0, equals);
    // The first entry with a key wins. The bytes of the duplicate are already read, so the loop
    // goes on at the next length byte.
    if (list.HasKey(key)) {
      ZqPrintWarning("ZqNetService: Ignoring duplicated key '%s' in TXT field of service %s", key.c_str(),
                     service.name.c_str());
      continue;
    }
    // Both "a" without a sign and "a=" with nothing after it become null.
    if (equals == std::string::npos || equals + 1 == entry.size()) {
      list.AddNull(key);
      continue;
    }
    list.Add(ZqKeyValuePair(key, TypedValue(entry.substr(equals + 1))));
  }
  return list;
}
