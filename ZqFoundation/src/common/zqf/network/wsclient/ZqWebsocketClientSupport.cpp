#include "zqf/network/wsclient/ZqWebsocketClientSupport.h"

#include <zqf/log/ZqLog.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace zqf::wsclient {

WebsocketUrl SplitWebsocketUrl(const std::string& url) {
  constexpr size_t kSchemeLength = 5;  // "ws://"
  WebsocketUrl parts;
  const size_t slash = url.find('/', kSchemeLength);
  const std::string authority =
      url.substr(kSchemeLength, slash == std::string::npos ? std::string::npos : slash - kSchemeLength);
  const size_t colon = authority.find(':');
  parts.host = authority.substr(0, colon);
  parts.portText = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  parts.path = slash == std::string::npos ? "/" : url.substr(slash);
  size_t used = 0;
  long port = 0;
  try {
    port = std::stol(parts.portText, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (parts.host.empty() || used != parts.portText.size() || port < 1 || port > 65535) {
    throw std::invalid_argument("Invalid websocket url: " + url);
  }
  parts.port = static_cast<int>(port);
  return parts;
}

std::string ResolveIpv4Address(const std::string& host, const std::string& portText) {
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  const int error = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &results);
  if (error != 0) {
    ZqPrintWarning("Hostname resolution failed for '%s' (port %s): %s", host.c_str(), portText.c_str(),
                   ::gai_strerror(error));
    return "";
  }
  std::string address;
  for (const addrinfo* entry = results; entry != nullptr && address.empty(); entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text)) != nullptr) address = text;
  }
  ::freeaddrinfo(results);
  return address;
}

std::string RandomPrintable(int count) {
  constexpr uint32_t kCharacters = 95;
  // The largest multiple of 95 that fits: values above it are drawn again, so that every
  // character is equally likely.
  constexpr uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kCharacters);
  std::string text;
  text.reserve(static_cast<size_t>(count));
  while (static_cast<int>(text.size()) < count) {
    uint32_t values[16];
    const ssize_t got = ::getrandom(values, sizeof(values), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("RandomPrintable: getrandom failed");
    }
    for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(uint32_t) && static_cast<int>(text.size()) < count; ++i) {
      if (values[i] >= kLimit) continue;
      text.push_back(static_cast<char>(0x20 + values[i] % kCharacters));
    }
  }
  return text;
}

}  // namespace zqf::wsclient
