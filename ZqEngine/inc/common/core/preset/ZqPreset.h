#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>

// A file of a product's view or processing settings: the compact JSON object
// {"product": ..., "version": ..., "data": {...}}, accepted only by the product and preset
// version that wrote it.
class ZqPreset {
 public:
  ZqPreset(std::string product, std::string version);

  // The "data" list of the file. Throws the file stream's and the JSON reader's errors, the
  // key-value list's error for a missing key, and std::runtime_error
  // "ZqKeyValueList ZqPreset::LoadPreset(std::string) product keys does not match" (checked
  // first) or "... version keys does not match". A "<path>.new" left by a store cut short is
  // removed, never read.
  ZqKeyValueList LoadPreset(std::string path);
  // Writes the preset to "<path>.new" and renames it over `path` once it is complete: a failed
  // store leaves the previous file as it was and no partial file behind; one left by a store cut
  // short (the program killed) is removed first.
  void StorePreset(ZqKeyValueList data, std::string path);

 private:
  std::string mProduct;
  std::string mVersion;
};
