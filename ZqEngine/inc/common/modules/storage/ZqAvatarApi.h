#pragma once

#include <core/stream/block/StreamGroupSource.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/ZqAvatar.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class StorageModule;
class ZqSourceDiscovery;

// The PNG avatars of the arrays behind a live source, a recorded file or a connected array, as
// the array descriptions choose them (the closest stored size of the orientation). Stateless;
// the services looked up do their own locking.
namespace AvatarFinder {

// By array serial (byte order), the first array of a serial winning; empty when no source has
// the identifier. Null avatars are kept.
std::map<std::string, std::shared_ptr<ZqAvatar>> FindAvatarsFromSourceIdentifier(
    std::vector<std::shared_ptr<StreamGroupSource>> sources, const StreamGroupSourceIdentifier& identifier,
    ZqAvatar::Orientation orientation, const ZqSize2<int>& size);
// One per microphone-array stream group of the archive's recording, in group order; empty when
// the archive has no recording of that identifier. Groups whose array cannot be built are left
// out. Throws std::runtime_error "Storage is not available" while the module has no storage.
std::vector<std::shared_ptr<ZqAvatar>> FindAvatarUsingFileUniqueIdentifier(
    const StreamGroupSourceIdentifier& identifier, ZqAvatar::Orientation orientation, const ZqSize2<int>& size,
    StorageModule* storageModule);
// The same for the recording at the path; the archive's error for a path it does not hold.
std::vector<std::shared_ptr<ZqAvatar>> FindAvatarUsingFilePath(const std::string& path,
                                                               ZqAvatar::Orientation orientation,
                                                               const ZqSize2<int>& size, StorageModule* storageModule);
// The avatar of the connected array of that identifier; null when none is connected.
std::shared_ptr<ZqAvatar> FindAvatarUsingConnectedArrays(const std::string& identifier,
                                                         ZqAvatar::Orientation orientation, const ZqSize2<int>& size);

}  // namespace AvatarFinder

namespace Api::ZqAvatarApi {

// The target size when a request names none.
inline constexpr int kDefaultTargetSize = 128;
// "targetSizeInPixels" is from 1 to this; another size is refused with ZqException InvalidInput.
inline constexpr int kLargestTargetSize = 4096;

// "GetArrayAvatars" at level 100 in the category: {"identifierType", "identifier"[,
// "arrayOrientation", "targetSizeInPixels"]} to {"avatars": [{"avatarAsBase64"[, "arraySerial"]}]}.
// Throws std::invalid_argument "ZqAvatarApi: StorageModule and ZqSourceDiscovery must not be
// null" (nothing registered). The command keeps a live-source query of the discovery.
void RegisterCommands(CommandCategory category, ExternalApi& api, StorageModule* storageModule,
                      std::shared_ptr<ZqSourceDiscovery> sourceDiscovery);

// The request and reply schemas.
ZqKeyValueList RequestSchema();
ZqKeyValueList ReplySchema();

}  // namespace Api::ZqAvatarApi
