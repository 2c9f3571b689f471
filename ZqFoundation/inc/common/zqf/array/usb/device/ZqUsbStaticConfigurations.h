#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqDataBlock;

// The static configurations of USB arrays: one zip archive per array type, whose entry
// "host-config.zip" is the host configuration an ArrayDescription is read from (and whose
// further entries the production device writes into a new array). They come from two origins:
// - "internal": the program's own, protected resources of the array-processing folder
//   (ZqPlatform::SystemDirectory::ArrayProcessing) in its virtual folder
//   "drivers/usb/static-configs/", enciphered with the resource key;
// - "uploaded": plain files that the user added, in the private folder
//   "uploaded-static-configs" of the program's data folder (ZqPlatform::SystemDirectory::Settings).
//
// A configuration is named by its file name without the last "." and what follows; uploaded
// names end in " (UPLOADED)". Nothing is cached: every call looks at both origins again.
// Stateless; any thread.
namespace ZqUsbStaticConfigurations {

inline constexpr const char* kInternal = "internal";
inline constexpr const char* kUploaded = "uploaded";
inline constexpr const char* kInternalFolder = "drivers/usb/static-configs/";
inline constexpr const char* kUploadedFolderName = "uploaded-static-configs";
inline constexpr const char* kUploadedSuffix = " (UPLOADED)";
inline constexpr const char* kHostConfigEntry = "host-config.zip";

// (name, path) pairs by origin key. Internal paths are the stored names relative to the
// array-processing folder, in file-name byte order; uploaded paths are the folder, "/" and the
// file name, in the file system's order. An origin without files has no key.
using Catalogue = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// The folder of uploaded configurations, made readable by its owner alone (mode 0700, also when
// it was there already). Throws the platform's and the file system's errors.
std::filesystem::path UploadedFolder();

// The whole content of a configuration of the catalogue: an internal one deciphered, an
// uploaded one as it is. Throws std::runtime_error "Not a regular file: <path>" for an upload
// that is no regular file, and the file and cipher streams' errors.
std::shared_ptr<ZqDataBlock> ReadFile(const std::string& origin, const std::string& path);

}  // namespace ZqUsbStaticConfigurations

// Lists both origins. A missing or empty internal folder (or one whose index cannot be read) is
// logged as the warning "Could not find static configs for UsbMicrophoneArrayGen1, probably not
// added to product" and leaves the catalogue without "internal". Hidden entries of the uploaded
// folder are left out. Errors of the uploaded folder pass to the caller.
ZqUsbStaticConfigurations::Catalogue ListStaticConfigFiles();
