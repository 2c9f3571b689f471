#pragma once

#include <core/store/keyvalue/ZqKeyValueStore.h>

#include <zqf/json/ZqJsonWriter.h>

#include <string>

// JSON text: one object per list. Loads parse the stream's whole content from its start; the
// options affect storing only.
class ZqKeyValueJsonStore : public ZqKeyValueStore {
 public:
  ZqKeyValueJsonStore(ZqJsonWriter::Formatting formatting, ZqJsonWriter::Rounding rounding);

  // Invalid JSON fails in the parser; a document that is not an object fails the value's type
  // check.
  ZqKeyValueList Load(std::shared_ptr<ZqInputStream> stream) override;
  ZqKeyValueList FromJson(const std::string& text);
  // All output has reached the stream when it returns.
  void Store(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream) override;
  std::string ToJson(const ZqKeyValueList& list);

 private:
  ZqJsonWriter::Formatting mFormatting;
  ZqJsonWriter::Rounding mRounding;
};
