/*
 * Describes one source file and converts it to and from a key-value list. Both directions
 * translate the type through one name table, so a list made by AsList gives the same type when
 * read back. Host names that are not supplied come from the platform singleton.
 */
#include <core/recording/format/ZqSourceFile.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// Searched in both directions, so types and names must each be unique. A new type needs a row here
// and a larger array size; without the row TypeName throws for it.
constexpr std::array<std::pair<ZqSourceType, std::string_view>, 8> kSourceTypeNames{{
    {ZqSourceType::ZqlArrayRecording, "ZqlArrayRecording"},
    {ZqSourceType::ZqlArrayRecordingAudioOnly, "ZqlArrayRecordingAudioOnly"},
    {ZqSourceType::ZqlOmniAudioRecording, "ZqlOmniAudioRecording"},
    {ZqSourceType::ZqlCameraRecording, "ZqlCameraRecording"},
    {ZqSourceType::OtherVideoFile, "OtherVideoFile"},
    {ZqSourceType::OtherAudioFile, "OtherAudioFile"},
    {ZqSourceType::BrokenOrUnknownFile, "BrokenOrUnknownFile"},
    {ZqSourceType::EncryptedFile, "EncryptedFile"},
}};

// An unknown type or name; the text is the one the API's errors have always carried.
[[noreturn]] void ThrowUnknownSourceType() { throw std::out_of_range("bimap<>: invalid key"); }

}  // namespace

ZqSourceFile::ZqSourceFile() : host(ZqPlatform::GetInstance()->GetHostname()) {}

ZqSourceFile::ZqSourceFile(ZqSourceType type, std::string host, std::string filePath, std::string uniqueIdentifier,
                           ZqTimestamp start, ZqTimestamp end, ZqTimestamp lastModified)
    : type(type),
      host(std::move(host)),
      filePath(std::move(filePath)),
      uniqueIdentifier(std::move(uniqueIdentifier)),
      start(start),
      end(end),
      lastModified(lastModified) {}

// Type, host and lastModified may be absent: the defaults are ZqlArrayRecording, this machine's
// host name and time zero. The path, identifier, start and end are fetched without a HasKey test,
// so the list is expected to carry them.
ZqSourceFile::ZqSourceFile(const ZqKeyValueList& list)
    : type(TypeFromName(list.HasKey("type") ? list.Get("type").GetString() : std::string("ZqlArrayRecording"))),
      host(list.HasKey("host") ? list.Get("host").GetString() : ZqPlatform::GetInstance()->GetHostname()),
      filePath(list.Get("filePath").GetString()),
      uniqueIdentifier(list.Get("uniqueIdentifier").GetString()),
      start(list.Get("start").GetTimeStamp()),
      end(list.Get("end").GetTimeStamp()),
      lastModified(list.HasKey("lastModified") ? list.Get("lastModified").GetTimeStamp() : ZqTimestamp(0LL)) {}

ZqKeyValueList ZqSourceFile::AsList() const {
  return ZqKeyValueList{{"type", ZqValue(TypeName(type))},
                        {"host", ZqValue(host)},
                        {"filePath", ZqValue(filePath)},
                        {"uniqueIdentifier", ZqValue(uniqueIdentifier)},
                        {"start", ZqValue(start)},
                        {"end", ZqValue(end)},
                        {"lastModified", ZqValue(lastModified)}};
}

std::string ZqSourceFile::TypeName(ZqSourceType type) {
  for (const auto& [known, name] : kSourceTypeNames) {
    if (known == type) return std::string(name);
  }
  ThrowUnknownSourceType();
}

// The match is exact and case-sensitive: "EncryptedFile" is found, "encryptedfile" throws
// std::out_of_range.
ZqSourceType ZqSourceFile::TypeFromName(const std::string& name) {
  for (const auto& [type, known] : kSourceTypeNames) {
    if (known == name) return type;
  }
  ThrowUnknownSourceType();
}
