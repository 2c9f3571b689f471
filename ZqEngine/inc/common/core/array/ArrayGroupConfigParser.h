#pragma once

#include <core/array/ArrayGroup.h>

#include <zqf/json/ZqDefaultJsonContentHandler.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqVirtualFolder;

// Reads the layouts file of an array type ("beamforming/arrayGroups.json" of its description
// folder) into a layout map. Each object that begins right after the key "arraygroups" (the
// entries of its array, or a single entry object) is one layout: the key-value form of an
// ArrayGroup with "arrayCount" (integer, the arrays it needs) and "arrayGroupLegacyLayout" (text,
// its name). Entries that need more arrays than are connected are skipped; a later entry of the
// same name replaces an earlier one; other keys are ignored.
//
// A fault (invalid JSON, a missing or mistyped key, an unknown outline shape, a repeated key)
// is logged as "ArrayGroupConfigParser Error: <message>" and ends the reading: the layouts read
// before it are kept. Runs on the calling thread.
class ArrayGroupConfigParser : public ZqDefaultJsonContentHandler {
 public:
  // Fills `layouts`, which must outlive the parser. Entries with as many "arrays" as there are
  // default serial numbers take those for elements without "serialNumber".
  ArrayGroupConfigParser(LegacyArrayGroupMap& layouts, int arrayCount, std::vector<std::string> defaultSerialNumbers);

  // The layouts of the file at `relativePath` in the store, enciphered or plain. Throws the
  // store's stream errors when the file cannot be opened or deciphered; faults of its content
  // are logged as above.
  static LegacyArrayGroupMap ParseArrayGroupFile(const ZqVirtualFolder& store, const std::string& relativePath,
                                                 size_t arrayCount, std::vector<std::string> defaultSerialNumbers);
  // The layouts of a plain JSON text; never throws for its content.
  static LegacyArrayGroupMap ParseArrayGroupText(const std::string& jsonText, size_t arrayCount,
                                                 std::vector<std::string> defaultSerialNumbers);

  void OnMapKey(ZqJsonParser& parser, const std::string& key) override;
  void OnMapStart(ZqJsonParser& parser) override;
  void OnZqValueComplete(ZqJsonParser& parser, std::shared_ptr<ZqValue> value) override;
  void OnError(ZqJsonParser& parser, std::string message) override;

 private:
  std::string mLastKey;
  int32_t mArrayCount;
  LegacyArrayGroupMap& mLayouts;
  std::vector<std::string> mDefaultSerialNumbers;
};
