#include <zqf/camera/description/ZqLens.h>

#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <utility>

ZqLens::ZqLens(const std::string& name) : mName(name) {
  // The store holds the file under the SHA-1 of its path, enciphered with the resource key in the
  // length-header layout, or plain under the path itself.
  const std::shared_ptr<ZqValue> value =
      ZqJsonParser::ParseAsZqValue(ZqVirtualFolder::ArrayProcessing().OpenFile(DescriptionPathFor(name)), -1);
  mDescription = std::make_shared<const ZqKeyValueList>(value->GetKeyValueList());
}

ZqLens::ZqLens(const ZqKeyValueList& description) : mDescription(std::make_shared<ZqKeyValueList>(description)) {}

ZqLens::ZqLens(std::string name, std::shared_ptr<const ZqKeyValueList> description)
    : mName(std::move(name)), mDescription(std::move(description)) {}

ZqLens ZqLens::NameOnly(std::string name) { return ZqLens(std::move(name), std::make_shared<const ZqKeyValueList>()); }

std::string ZqLens::LensWord(const std::string& name) { return name.substr(0, name.find(' ')); }

std::string ZqLens::DescriptionPathFor(const std::string& name) {
  return "drivers/Camera/internal/" + LensWord(name) + ".json";
}

ZqKeyValueList ZqLens::AsList() const { return *mDescription; }
