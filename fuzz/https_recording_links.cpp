// Feeds arbitrary bytes to the reader of a recording that lies on an HTTPS server as the local
// link file that names it: the address is taken from the file's first line, then read as the
// HTTPS fetcher reads it before it connects (nothing is connected here). An address that is
// accepted must lead to a host (without "@", blanks or control characters), a port from 1 to 65535 and a
// request target that begins with "/" and holds no blank or control character; the address's
// text is the first line without its surrounding blanks.
#include <core/recording/format/StreamsStorageReader_5_1.h>

#include <zqf/io/ZqHttpsChunkedDataFetcher.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path& LinkFile() {
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-https-link-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern) / "recording.vel";
  }();
  return file;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(LinkFile(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string url;
  try {
    url = StreamsStorageReader_5_1_OverHttps::ReadUrlFile(LinkFile().string());
  } catch (const std::exception&) {
    return 0;
  }
  if (url.find('\n') != std::string::npos) __builtin_trap();
  if (!url.empty() && (url.front() == ' ' || url.back() == ' ' || url.front() == '\t' || url.back() == '\t')) {
    __builtin_trap();
  }
  ZqHttpsChunkedDataFetcher::Address address;
  try {
    address = ZqHttpsChunkedDataFetcher::ParseAddress(url);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::exception&) {
    // The URL parser's own errors.
    return 0;
  } catch (...) {
    __builtin_trap();
  }
  if (address.host.empty() || address.host.find('@') != std::string::npos) __builtin_trap();
  // The host goes into the request's header and the certificate check as it is.
  if (std::any_of(address.host.begin(), address.host.end(), IsBlankOrControl)) __builtin_trap();
  if (address.port == 0) __builtin_trap();
  if (address.target.empty() || address.target.front() != '/') __builtin_trap();
  if (std::any_of(address.target.begin(), address.target.end(), IsBlankOrControl)) __builtin_trap();
  return 0;
}
