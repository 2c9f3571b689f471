// Feeds arbitrary bytes to the register and flash-field map readers (the same bytes as the
// register map and as the flash map), then asks the loaded maps for every entry they hold.
#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The register map of type F, 1.0.0 and the flash map, both holding the same bytes.
class FuzzFiles : public ZqArrayStoredFiles {
 public:
  explicit FuzzFiles(std::shared_ptr<const ZqDataBlock> bytes) : mBytes(std::move(bytes)) {}
  // The returned path doubles as the found marker: the two names below come back unchanged, every
  // other name gives an empty string.
  std::string FindFile(const std::string& relativePath) const override {
    const std::string folder = ArrayNetworkRegisterMapping::kFolder;
    // The first name spells the type "F" and version 1.0.0 that the entry point passes to
    // LoadFile, so the two must change together.
    if (relativePath == folder + "registerMap-F-1-0-0.json" || relativePath == folder + "flashMap.json") {
      return relativePath;
    }
    return std::string();
  }
  // The path is ignored, and each call opens a new stream on the same block, so both maps are
  // parsed from identical bytes.
  std::shared_ptr<ZqInputStream> OpenFile(const std::string&) const override { return ZqBufferIoStream::Open(mBytes); }
  std::map<std::string, std::string> ListFiles(const std::string&) const override { return {}; }
  std::vector<std::string> ListFolders(const std::string&) const override { return {}; }

 private:
  std::shared_ptr<const ZqDataBlock> mBytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto files = std::make_shared<FuzzFiles>(ZqHeapDataBlock::CreateByCopyingData(data, size));
  ArrayNetworkRegisterMapping mapping(files);
  mapping.LoadFile("F", ZqVersion(1, 0, 0, ""));
  if (!mapping.HasLoadedFile()) {
    return 0;
  }
  const ZqKeyValueList list = mapping.AsList();
  // Both buffers hold 64 bytes, the upper bound that the flash field loop checks before it copies.
  std::vector<unsigned char> bytes(64, 0);
  std::vector<unsigned char> copy(64, 0);
  for (const auto& pair : list.Get("registers").GetKeyValueList()) {
    mapping.GetRegisterDescription(pair.Key());
    const auto& entry = pair.Value().GetKeyValueList();
    // The try sits inside the loop, so an entry that throws ends only its own register and the
    // next one still runs.
    try {
      if (entry.HasKey("values")) {
        for (const auto& value : entry.Get("values").GetKeyValueList()) {
          // The value key loses as many characters as the register name has, without a check that
          // it starts with that name: register "R1" with key "R1abc" asks for "R1_VALUE_abc". A
          // shorter key makes substr throw, which also skips the call after this loop.
          mapping.BuildRegisterValue(pair.Key(), pair.Key() + "_VALUE_" + value.Key().substr(pair.Key().size()));
        }
      }
      mapping.BuildRegisterValueFromFields(pair.Key(), {pair.Key() + "_ENUM_a_b", "x"});
    } catch (const std::exception&) {
    }
  }
  for (const auto& pair : list.Get("flashFields").GetKeyValueList()) {
    const auto description = mapping.GetFlashFieldDescription(pair.Key());
    // The size comes from the fuzzed map, so a negative one or one above 64 must not reach the
    // copy between the two buffers.
    if (description.size >= 0 && description.size <= 64) {
      mapping.CopyFlashDataAccordingToFlashField(pair.Key(), copy.data(), bytes.data());
    }
  }
  return 0;
}
