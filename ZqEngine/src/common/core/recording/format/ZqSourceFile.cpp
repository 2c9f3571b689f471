#include <core/recording/format/ZqSourceFile.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <boost/bimap.hpp>

namespace {

using TypeNames = boost::bimap<ZqSourceType, std::string>;

// Filled once, before any descriptor is built; only read afterwards, from any thread.
const TypeNames& Names() {
  static const TypeNames names = [] {
    TypeNames table;
    const std::pair<ZqSourceType, const char*> pairs[] = {
        {ZqSourceType::ZqlArrayRecording, "ZqlArrayRecording"},
        {ZqSourceType::ZqlArrayRecordingAudioOnly, "ZqlArrayRecordingAudioOnly"},
        {ZqSourceType::ZqlOmniAudioRecording, "ZqlOmniAudioRecording"},
        {ZqSourceType::ZqlCameraRecording, "ZqlCameraRecording"},
        {ZqSourceType::OtherVideoFile, "OtherVideoFile"},
        {ZqSourceType::OtherAudioFile, "OtherAudioFile"},
        {ZqSourceType::BrokenOrUnknownFile, "BrokenOrUnknownFile"},
        {ZqSourceType::EncryptedFile, "EncryptedFile"},
    };
    for (const auto& [type, name] : pairs) {
      table.insert(TypeNames::value_type(type, name));
    }
    return table;
  }();
  return names;
}

const bool kNamesReady = (Names(), true);

}  // namespace

ZqSourceFile::ZqSourceFile() : host(ZqPlatform::GetInstance()->GetHostname()) { (void)kNamesReady; }

ZqSourceFile::ZqSourceFile(ZqSourceType type, std::string host, std::string filePath, std::string uniqueIdentifier,
                           ZqTimestamp start, ZqTimestamp end, ZqTimestamp lastModified)
    : type(type),
      host(std::move(host)),
      filePath(std::move(filePath)),
      uniqueIdentifier(std::move(uniqueIdentifier)),
      start(start),
      end(end),
      lastModified(lastModified) {}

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

std::string ZqSourceFile::TypeName(ZqSourceType type) { return Names().left.at(type); }

ZqSourceType ZqSourceFile::TypeFromName(const std::string& name) { return Names().right.at(name); }
