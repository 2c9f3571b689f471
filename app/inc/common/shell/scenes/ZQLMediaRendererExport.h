#pragma once

#include <core/export/writer/ZqExportOptions.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class FileSessionResource;
class ZqScene;

// The export of a scene for a media renderer: a folder "<name>.exportedDesc" with the scene
// ("scene.json"), the export options ("exportOptions.json"), a description of each recorded file
// in "sourcefiles/" (and a copy of it when asked), the SHA-256 digests of all of them
// ("hashes.json") and the RSA signature (SHA-1, PKCS #1 v1.5, hexadecimal) of the digest list
// ("signature"), by which a playback system checks that the folder is whole and ours.
namespace media_renderer_export {

struct Settings {
  // The signing key (an RSA private key in PEM, without pass phrase), read when present.
  std::filesystem::path keyFile;
  // Without that file: the folder of this installation's own key pair, made at the first export
  // ("exportKey.pem", 0600, in a 0700 folder) with its public key beside it as
  // "exportKey.pub.pem" for the playback systems.
  std::filesystem::path privateKeyFolder;
  // The desktop-entry id of the media renderer; empty: none.
  std::string rendererDesktopId;

  // "exportKey.pem" in the resource folder, "export-signing" in the settings folder, no renderer.
  static Settings Defaults();
};

// The export folder of the chosen path: its last component without its ending, with
// ".exportedDesc".
std::filesystem::path FolderFor(const std::filesystem::path& chosen);

// The signing key's PEM text, from the key file or this installation's key pair (made now when
// missing). Failures throw; the key is never logged.
std::string SigningKey(const Settings& settings);

// Whether the renderer's desktop entry lies in one of the XDG applications folders.
bool RendererInstalled(const std::string& desktopId);

// Writes the folder for `chosen` (an earlier one is replaced only when its name ends in
// ".exportedDesc" and it neither is nor holds the open recording). Only the video and WAV
// formats can be exported so. Failures throw.
void Export(const ZqScene& scene, const ZqExportModeOptions& options, const std::filesystem::path& chosen,
            FileSessionResource& file, bool copySourceFiles, const Settings& settings,
            const std::function<void(double, const std::string&)>& progress);

}  // namespace media_renderer_export
