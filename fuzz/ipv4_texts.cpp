// Feeds arbitrary text to the manage-servers window's address check: an accepted text is four
// decimal numbers of at most 255 without leading zeros, joined by dots, and nothing else.
#include <shell/browser/controller/ZQLServerDiscoveryController.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool Canonical(const std::string& text) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    if (std::stoi(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (ValidateIPv4Text(text) != Canonical(text)) std::abort();
  return 0;
}
