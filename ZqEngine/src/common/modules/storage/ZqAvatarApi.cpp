/*
 * Answers the GetArrayAvatars command with pictures of microphone arrays. The registered handler
 * reads orientation, size, identifier type and identifier from the request, picks one of four
 * AvatarFinder lookups by type, and turns the result into a reply of base64 images. File lookups
 * go through the recording archive and its stored source attributes, while the other two ask the
 * live sources or the array discovery. A lookup that finds no match gives an empty list, while an
 * unavailable storage or a bad size is thrown as an exception.
 */
#include <modules/storage/ZqAvatarApi.h>

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/ZqSourceAttributes.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/archive/RecordingArchive.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using AvatarList = std::vector<std::shared_ptr<ZqAvatar>>;

const ZqSize2<int> kDefaultTarget(Api::ZqAvatarApi::kDefaultTargetSize, Api::ZqAvatarApi::kDefaultTargetSize);

// The archive of the module's storage manager; the module holds none before it is installed and
// after it is removed.
std::shared_ptr<RecordingArchive> ArchiveOf(StorageModule* storageModule) {
  // A null module and a module without a manager both end in the same error below. The shared
  // pointers keep the manager alive while it is read, and the returned one keeps the archive alive
  // for the caller even if the module is removed during a request.
  const std::shared_ptr<StorageManager> manager =
      storageModule == nullptr ? nullptr : storageModule->GetStorageManager();
  if (!manager || !manager->recordingArchive) throw std::runtime_error("Storage is not available");
  return manager->recordingArchive;
}

// Builds one avatar for each stream group that describes a microphone array, in group order.
// Serials are not compared here, so two groups recorded from the same array give two avatars,
// unlike the map made from live sources.
AvatarList FindAvatarsInSourceAttributes(const ZqSourceAttributes& attributes, ZqAvatar::Orientation orientation,
                                         const ZqSize2<int>& size) {
  AvatarList avatars;
  for (size_t group = 0; group < attributes.GetGroupCount(); ++group) {
    const ZqKeyValueList groupAttributes = attributes.GetGroupAttributes(group);
    if (!groupAttributes.HasKey("Type")) continue;
    const ZqValue& type = groupAttributes.Get("Type");
    // The kind is tested before the text is read, because GetString throws on a value that is not
    // a string. That test stands outside the try block, so a throw here would end the whole lookup
    // instead of skipping one group.
    if (type.GetValueType() != ZqValue::ZqValueType::String || type.GetString() != "MicrophoneArray") continue;
    try {
      // Create throws for missing or malformed attributes and for rates without a block size, for
      // example 48000 Hz.
      const std::shared_ptr<ArrayConfiguration> configuration = ArrayConfiguration::Create(groupAttributes);
      avatars.push_back(configuration->GetArrayDescription().GetArrayAvatar(ZqAvatar::Png, orientation, size));
    } catch (const std::exception&) {
      // A group whose array cannot be built gives no avatar; the others still do.
    }
  }
  return avatars;
}

// A missing key and an unknown text both mean the front view, so the function throws only when the
// value cannot be read as a string.
ZqAvatar::Orientation OrientationOf(const ZqKeyValueList& request) {
  if (!request.HasKey("arrayOrientation")) return ZqAvatar::Front;
  const std::string& text = request.Get("arrayOrientation").GetString();
  if (text == "back") return ZqAvatar::Back;
  if (text == "icon") return ZqAvatar::Icon;
  return ZqAvatar::Front;
}

// The PNG bytes are base64-encoded because a JSON reply can carry text but no raw binary.
ZqKeyValueList AvatarItem(const std::shared_ptr<ZqAvatar>& avatar) {
  return ZqKeyValueList("avatarAsBase64", ZqValue(ZqCryptoUtils::Base64Encode(avatar->GetImageData())));
}

// Null avatars are dropped. FindAvatarUsingConnectedArrays returns null when no array matches, and
// through this check the caller gets an empty "avatars" list instead of an error.
ZqKeyValueList ReplyFromList(const AvatarList& avatars) {
  ZqValueList items;
  for (const std::shared_ptr<ZqAvatar>& avatar : avatars) {
    if (avatar) items.Add(ZqValue(AvatarItem(avatar)));
  }
  return ZqKeyValueList("avatars", ZqValue(items));
}

// Items come out sorted by serial, the order of the map's keys. The serial is added here because
// the other lookups return plain lists that do not carry it.
ZqKeyValueList ReplyFromMap(const std::map<std::string, std::shared_ptr<ZqAvatar>>& avatars) {
  ZqValueList items;
  for (const auto& [serial, avatar] : avatars) {
    if (!avatar) continue;
    ZqKeyValueList item = AvatarItem(avatar);
    item.Add({"arraySerial", ZqValue(serial)});
    items.Add(ZqValue(std::move(item)));
  }
  return ZqKeyValueList("avatars", ZqValue(items));
}

}  // namespace

namespace AvatarFinder {

// Collects the avatars of one live source, keyed by array serial. Null entries in the source list
// are skipped, and an identifier that matches no source gives an empty map.
std::map<std::string, std::shared_ptr<ZqAvatar>> FindAvatarsFromSourceIdentifier(
    std::vector<std::shared_ptr<StreamGroupSource>> sources, const StreamGroupSourceIdentifier& identifier,
    ZqAvatar::Orientation orientation, const ZqSize2<int>& size) {
  std::map<std::string, std::shared_ptr<ZqAvatar>> avatars;
  for (const std::shared_ptr<StreamGroupSource>& source : sources) {
    if (!source || source->GetUniqueIdentifier() != identifier) continue;
    for (const std::shared_ptr<const ArrayConfiguration>& configuration : source->GetArrayConfigurations()) {
      const ArrayDescription& description = configuration->GetArrayDescription();
      const std::string serial = description.GetArraySerial();
      // Two configurations with the same serial give one entry, made from the first. Looking
      // before creating also spares the work of making an avatar that emplace would then throw
      // away.
      if (avatars.count(serial) == 0) {
        avatars.emplace(serial, description.GetArrayAvatar(ZqAvatar::Png, orientation, size));
      }
    }
    // The identifier is taken as unique, so the search ends at the first matching source even if
    // it had no arrays.
    break;
  }
  return avatars;
}

// Walks the archive's file list from the start and uses the first file with the identifier, so the
// cost grows with the number of recordings. No match gives an empty list; a missing archive
// throws.
std::vector<std::shared_ptr<ZqAvatar>> FindAvatarUsingFileUniqueIdentifier(
    const StreamGroupSourceIdentifier& identifier, ZqAvatar::Orientation orientation, const ZqSize2<int>& size,
    StorageModule* storageModule) {
  const std::shared_ptr<RecordingArchive> archive = ArchiveOf(storageModule);
  for (const ZqSourceFile& file : archive->ListSourceFiles()) {
    if (file.uniqueIdentifier == identifier) {
      return FindAvatarsInSourceAttributes(archive->GetSourceAttributes(file), orientation, size);
    }
  }
  return {};
}

std::vector<std::shared_ptr<ZqAvatar>> FindAvatarUsingFilePath(const std::string& path,
                                                               ZqAvatar::Orientation orientation,
                                                               const ZqSize2<int>& size, StorageModule* storageModule) {
  const std::shared_ptr<RecordingArchive> archive = ArchiveOf(storageModule);
  // The archive resolves the path itself, so no listing is searched as for the unique identifier.
  const ZqSourceFile file = archive->GetSourceFileForPath(path);
  return FindAvatarsInSourceAttributes(archive->GetSourceAttributes(file), orientation, size);
}

// Returns the avatar of the first discovered array with this identifier, or null when there is no
// discovery or no match. ReplyFromList relies on that null and filters it out.
std::shared_ptr<ZqAvatar> FindAvatarUsingConnectedArrays(const std::string& identifier,
                                                         ZqAvatar::Orientation orientation, const ZqSize2<int>& size) {
  const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
      ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  if (!discovery) return nullptr;
  for (const std::shared_ptr<ZqMicrophoneArray>& array : discovery->GetMicrophoneArrays()) {
    if (array && array->GetArrayIdentifier() == identifier) {
      return array->GetArrayDescription().GetArrayAvatar(ZqAvatar::Png, orientation, size);
    }
  }
  return nullptr;
}

}  // namespace AvatarFinder

namespace Api::ZqAvatarApi {

// The two enumerations must stay in step with the code that reads them: orientations with
// OrientationOf, identifier types with the branches of the handler. A type added only here would
// pass the schema and then hit the handler's final throw.
ZqKeyValueList RequestSchema() {
  Json::Schema::RootSchema<Json::Schema::Object> root("http://json-schema.org/schema#", "");
  ZqValueList orientations;
  for (const char* orientation : {"front", "back", "icon"}) orientations.Add(ZqValue(orientation));
  root.AddStringProperty("arrayOrientation", false).SetEnum(orientations).SetDefault(ZqValue("front"));
  root.AddStringProperty("identifier", true);
  ZqValueList types;
  for (const char* type : {"sourceIdentifier", "arrayIdentifier", "fileUniqueIdentifier", "filePath"}) {
    types.Add(ZqValue(type));
  }
  root.AddStringProperty("identifierType", true).SetEnum(types);
  // The schema states a default but no bounds, so the handler checks the range itself.
  root.AddNumberProperty("targetSizeInPixels", false).SetDefault(ZqValue(kDefaultTargetSize));
  return root.ToKeyValueList();
}

ZqKeyValueList ReplySchema() {
  Json::Schema::RootSchema<Json::Schema::Object> root("http://json-schema.org/schema#", "");
  auto& item = root.AddArrayProperty("avatars", true).AddItem<Json::Schema::Object>();
  item.SetDescription(
      "The avatar as a base64-encoded PNG image and, if requested from a source identifier, the array serial");
  // Optional, because only ReplyFromMap, used for source identifiers, adds the serial.
  item.AddStringProperty("arraySerial", false);
  item.AddStringProperty("avatarAsBase64", true);
  return root.ToKeyValueList();
}

// Both pointers are required and are checked before anything is registered. The handler keeps
// storageModule as a plain pointer, so the module object must outlive the command.
void RegisterCommands(CommandCategory category, ExternalApi& api, StorageModule* storageModule,
                      std::shared_ptr<ZqSourceDiscovery> sourceDiscovery) {
  if (storageModule == nullptr || !sourceDiscovery) {
    throw std::invalid_argument("ZqAvatarApi: StorageModule and ZqSourceDiscovery must not be null");
  }
  // The query is made once, at registration, and shared with the handler. Each request for a
  // source identifier then reads the live sources from this same result instead of starting a new
  // query.
  const std::shared_ptr<SourceQueryResult> liveSources =
      sourceDiscovery->AskForLiveSources(sourceDiscovery->GetDiscoveryOptions());
  api.RegisterCommand(
      "GetArrayAvatars", ExternalApi::SyncHandler([storageModule, liveSources](ZqKeyValueList request) {
        const ZqAvatar::Orientation orientation = OrientationOf(request);
        ZqSize2<int> size = kDefaultTarget;
        if (request.HasKey("targetSizeInPixels")) {
          // Taken as an int, and compared with the avatars' sides.
          const double asked = request.Get("targetSizeInPixels").GetDouble();
          // Accepts values strictly between 0.5 and the largest size plus 0.5, so 1 passes while
          // 0.5, 0 and -3 are refused. The condition is written as a negated range because a NaN
          // fails both comparisons and is refused too.
          if (!(asked > 0.5 && asked < kLargestTargetSize + 0.5)) {
            char shown[32];
            // Ten significant digits without padding keep the message readable: 0.25 is shown as
            // 0.25, not 0.250000. The longest such text, with sign and exponent, fits well within
            // the 32 characters.
            std::snprintf(shown, sizeof shown, "%.10g", asked);
            throw ZqException(ZqErrorKind::InvalidInput, std::string("targetSizeInPixels ") + shown +
                                                             " is no size from 1 to " +
                                                             std::to_string(kLargestTargetSize) + " pixels");
          }
          const int pixels = static_cast<int>(request.Get("targetSizeInPixels").GetInt());
          size = ZqSize2<int>(pixels, pixels);
        }
        const std::string type = request.Get("identifierType").GetString();
        const std::string identifier = request.Get("identifier").GetString();
        if (type == "filePath") {
          return ReplyFromList(AvatarFinder::FindAvatarUsingFilePath(identifier, orientation, size, storageModule));
        }
        if (type == "arrayIdentifier") {
          // Wraps the single pointer, which may be null, in a list of one so that the list reply
          // can be reused.
          return ReplyFromList({AvatarFinder::FindAvatarUsingConnectedArrays(identifier, orientation, size)});
        }
        if (type == "sourceIdentifier") {
          return ReplyFromMap(AvatarFinder::FindAvatarsFromSourceIdentifier(
              SourceDiscoveryHelper::GetLiveSourcesFromQuery(*liveSources), identifier, orientation, size));
        }
        if (type == "fileUniqueIdentifier") {
          return ReplyFromList(
              AvatarFinder::FindAvatarUsingFileUniqueIdentifier(identifier, orientation, size, storageModule));
        }
        // Reached only when identifierType is none of the four names listed in the schema.
        throw std::runtime_error("GetArrayAvatars: invalid identifier type");
      }),
      CommandDocumentation{"Get all array avatars for a source or a recorded file", category, RequestSchema(),
                           ReplySchema()},
      AccessLevel::Extended, CommandOptions{});
}

}  // namespace Api::ZqAvatarApi
