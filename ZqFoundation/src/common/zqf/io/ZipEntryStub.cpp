#include "zqf/io/ZipArchiveReader.h"

#include <stdexcept>

// Entry streams decompress on the shared Internal pool, which this build does not have yet.
std::shared_ptr<ZqInputStream> ZipArchiveReader::ExtractFileToStream(const std::string&) {
  throw std::runtime_error(
      "virtual std::shared_ptr<ZqInputStream> ZipArchiveReader::ExtractFileToStream(const std::string &) "
      "not available: no shared thread pool in this build");
}
