// Feeds arbitrary bytes to the web view bridge's readers: as a message of the page (split into
// id, URI and arguments, the URI into name and command) and as the path of a file request. A
// message with two colons formats back to the same text; a file request resolves only to a path
// inside the root, with no ".." in it.
#include <shell/webmessage/ZQLWebFileResolver.h>
#include <shell/webmessage/ZQLWebMessage.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

const ZQLWebFileResolver& Resolver() {
  static const ZQLWebFileResolver* resolver = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-web-root-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path root = std::filesystem::path(pattern) / "web_components";
    std::filesystem::create_directories(root / "page");
    std::ofstream(root / "page" / "main.html") << "page";
    std::ofstream(std::filesystem::path(pattern) / "secret.txt") << "secret";
    return new ZQLWebFileResolver(root);
  }();
  return *resolver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const ZQLWebMessage message = ZQLWebMessage::Parse(text);
  const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
  if (colons >= 2 && ZQLWebMessage::Format(message.id, message.uri, message.arguments) != text) __builtin_trap();
  if (message.uri.find('.') != std::string::npos && message.name + "." + message.command != message.uri)
    __builtin_trap();

  const ZQLWebFileResolver& resolver = Resolver();
  if (const auto file = resolver.resolve(text)) {
    const std::string resolved = file->string();
    const std::string root = resolver.root().string() + "/";
    if (resolved.compare(0, root.size(), root) != 0) __builtin_trap();
    for (const auto& element : *file) {
      if (element == "..") __builtin_trap();
    }
  }
  return 0;
}
