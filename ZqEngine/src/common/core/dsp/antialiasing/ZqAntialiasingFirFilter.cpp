/*
 * Loads precomputed antialiasing filter taps for an upsampling factor from a protected JSON
 * resource. The factor selects a logical file name, the folder listing translates it into the
 * stored name, and the decoded coefficients are returned in their listed order. Nothing is cached
 * but the name table, so each call reads the file again.
 */
#include <core/dsp/antialiasing/ZqAntialiasingFirFilter.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <map>
#include <stdexcept>
#include <string>

namespace ZqDsp {

namespace {

constexpr const char* kFirResourceSignature =
    "auto ZqDsp::GenerateAntialiasingFirFilter(size_t)::(anonymous class)::operator()() const";

}  // namespace

ZqVector<float> GenerateAntialiasingFirFilter(size_t factor) {
  // These spellings, "quaterNyquist" included, are looked up as file names, so they can change
  // only together with the resources.
  static const std::map<size_t, std::string> kResourceNames = {
      {2, "halfNyquist"}, {4, "quaterNyquist"}, {6, "sixthNyquist"}, {8, "eighthNyquist"}};
  const auto name = kResourceNames.find(factor);
  if (name == kResourceNames.end()) {
    throw std::runtime_error(std::string(kFirResourceSignature) + ": Unsupported upsampling factor " +
                             std::to_string(factor) + ". Supported values are 2, 4, 6, and 8.");
  }

  std::string directory =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  // The listing joins the directory and the stored names as text.
  if (directory.empty() || directory.back() != '/') {
    directory += '/';
  }
  const std::map<std::string, std::string> files =
      ZqCryptoUtils::ListFilesInVirtualFolder(directory, "filters/antialiasing");
  // Throws std::out_of_range when the listing has no entry for this filter.
  const std::string& storedName = files.at(name->second + ".json");
  const ZqCryptoUtils::ProtectedFile file(name->second + ".json", directory + storedName);
  const ZqKeyValueList document = ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).Load(file.Open());

  const ZqValueList& coefficients = document.Get("Coefficients").GetValueList();
  // Sized from the same list that fills it, so k ends exactly at the last tap.
  ZqVector<float> taps(static_cast<int>(coefficients.Size()));
  int k = 0;
  for (const ZqValue& value : coefficients) {
    taps[k++] = value.Get<float>();
  }
  return taps;
}

}  // namespace ZqDsp
