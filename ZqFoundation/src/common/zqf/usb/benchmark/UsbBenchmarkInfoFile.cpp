#include <zqf/usb/benchmark/UsbBenchmarkInfoFile.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

namespace {

const ZqValue& Member(const ZqKeyValueList& list, const std::string& key) {
  if (!list.HasKey(key)) {
    throw std::runtime_error("Missing expected key '" + key + "'");
  }
  return list.Get(key);
}

}  // namespace

UsbBenchmarkInfo UsbBenchmarkInfoFile::Load(const std::filesystem::path& path) {
  const auto value = ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(path, ZqStream::Mode::Read), -1);
  const ZqKeyValueList& pellow = Member(value->GetKeyValueList(), "pellow").GetKeyValueList();
  const ZqValue& article = Member(pellow, "article");
  const ZqValue& serial = Member(pellow, "serial");
  return UsbBenchmarkInfo{article.GetString(), serial.GetString()};
}
