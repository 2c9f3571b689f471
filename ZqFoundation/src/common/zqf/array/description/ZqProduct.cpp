/*
 * Converts assembly information to a binary block and back. Writing turns each part into a
 * key-value list of five strings, collects these under one top-level key and passes the result to
 * ZqBinaryWriter; reading undoes the steps through ZqBinaryParser. Part order survives the round
 * trip.
 */
#include <zqf/array/description/ZqProduct.h>

#include <zqf/array/description/ZqArrayAssemblyInfo.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <string>

namespace {

// These keys are part of the stored data. Changing one makes blocks written earlier unreadable.
constexpr const char* kParts = "parts";
constexpr const char* kIdentifier = "identifier";
constexpr const char* kType = "type";
constexpr const char* kArticle = "article";
constexpr const char* kSerial = "serial";
constexpr const char* kRevision = "revision";

}  // namespace

std::unique_ptr<ZqHeapDataBlock> ZqProduct::SerializeArrayAssemblyInfo(const ZqArrayAssemblyInfo& info) {
  ZqValueList parts;
  for (std::size_t index = 0; index < info.PartsCount(); ++index) {
    const ZqProductComponent part = info.PartAtIndex(index);
    ZqKeyValueList fields;
    fields.Add({kIdentifier, ZqValue(part.identifier)});
    fields.Add({kType, ZqValue(part.type)});
    fields.Add({kArticle, ZqValue(part.article)});
    fields.Add({kSerial, ZqValue(part.serial)});
    fields.Add({kRevision, ZqValue(part.revision)});
    parts.Add(ZqValue(std::move(fields)));
  }
  ZqKeyValueList list;
  list.Add({kParts, ZqValue(std::move(parts))});
  return std::make_unique<ZqHeapDataBlock>(ZqBinaryWriter::WriteKeyValueList(list));
}

ZqArrayAssemblyInfo ZqProduct::DeserializeArrayAssemblyInfo(const ZqDataBlock& block) {
  const ZqValue top = ZqBinaryParser::ParseAsZqValue(block.Data(), static_cast<size_t>(block.Size()));
  // Refers to data inside top, which has to stay alive until the loop is done.
  const ZqKeyValueList& list = top.GetKeyValueList();
  // An assembly without parts still has this key with an empty list, so a missing key means the
  // block holds something else.
  if (!list.HasKey(kParts)) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string("Missing expected key '") + kParts + "'");
  }
  ZqArrayAssemblyInfo info;
  for (const ZqValue& item : list.Get(kParts).GetValueList()) {
    const ZqKeyValueList& fields = item.GetKeyValueList();
    // The values are matched by position to the fields of ZqProductComponent. All are strings, so
    // a swapped pair would compile and mix up the data.
    info.AddPart({fields.Get(kIdentifier).Get<std::string>(), fields.Get(kType).Get<std::string>(),
                  fields.Get(kArticle).Get<std::string>(), fields.Get(kSerial).Get<std::string>(),
                  fields.Get(kRevision).Get<std::string>()});
  }
  return info;
}
