// Feeds arbitrary texts to the download metadata file: the recording's path, the server's host
// name and the hash (split at the first two NUL bytes). The file lies beside the recording and
// ends in ".metadata.txt"; the origin holds digits only; the members written as JSON read back
// equal whenever the writer accepts them (texts the system's reader takes for typed values aside).
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include <core/recording/format/ZqSourceFile.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\0');
  const std::size_t second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
  const std::string path = input.substr(0, first);
  const std::string host = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
  const std::string hash = second == std::string::npos ? "" : input.substr(second + 1);

  const std::string metadata = ZQLSourceBrowserViewController::metadataFilePath(path);
  const std::string ending = ".metadata.txt";
  if (metadata.size() < ending.size() ||
      metadata.compare(metadata.size() - ending.size(), ending.size(), ending) != 0) {
    std::abort();
  }
  if (std::filesystem::path(metadata).parent_path() != std::filesystem::path(path).parent_path()) std::abort();
  const std::string origin = ZQLSourceBrowserViewController::originOfHost(host);
  if (origin.size() > 255 || origin.find_first_not_of("0123456789") != std::string::npos) std::abort();

  ZqSourceFile source;
  source.filePath = path;
  source.uniqueIdentifier = hash.substr(0, 16);
  const ZqKeyValueList list =
      ZQLSourceBrowserViewController::metadataList(source, hash, "sha256", host, ZqTimestamp(1));
  std::string text;
  try {
    auto stream = ZqBufferIoStream::Open(ZqStream::ReadWriteTruncate);
    ZqJsonWriter writer(stream, ZqJsonWriter::Pretty, ZqJsonWriter::None);
    writer.WriteKeyValueList(list);
    writer.Close();
    text = ZqValue(list).ToJson(false);
  } catch (const std::exception&) {
    return 0;  // texts that are not UTF-8
  }
  // The system's own reader takes texts with these prefixes for typed values; outside tools
  // (jq) read them as the texts they are.
  if (input.find("ZqDataObject:") != std::string::npos || input.find("ZqTimestamp:") != std::string::npos) return 0;
  const auto back = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text), -1);
  if (!(*back == ZqValue(list))) std::abort();
  return 0;
}
