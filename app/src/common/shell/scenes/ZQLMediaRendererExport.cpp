#include <shell/scenes/ZQLMediaRendererExport.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/scenemodel/ZqScene.h>
#include <core/session/FileSessionResource.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqRsaKey.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace media_renderer_export {

namespace {

constexpr const char* kEnding = ".exportedDesc";

void WriteJson(const fs::path& path, const ZqKeyValueList& list, ZqJsonWriter::Formatting formatting) {
  ZqJsonWriter::WriteKeyValueList(list, std::make_shared<ZqFileIoStream>(path, ZqStream::WriteTruncate), formatting,
                                  ZqJsonWriter::WholeNumbers);
}

std::string ReadText(const fs::path& path) {
  ZqIfstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The SHA-256 of a file, or the digest list of a folder.
std::string Digest(const fs::path& path) {
  if (fs::is_directory(path)) return ZqCryptoUtils::HashDirectory(path.string(), ZqHashTypes::SHA256, "");
  const auto digest = ZqCryptoUtils::CalculateSHA256(
      std::make_shared<ZqFileIoStream>(path, ZqStream::Read), [](double) {}, 0, 1);
  if (!digest) throw std::runtime_error("Cannot hash " + path.string());
  return digest->HexValue();
}

bool Inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ignored;
  const fs::path a = fs::weakly_canonical(inner, ignored);
  const fs::path b = fs::weakly_canonical(outer, ignored);
  auto [end, unused] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  (void)unused;
  return end == b.end();
}

// Writes `text` to a new file of mode 0600 (the folder's own mode is set by the caller).
void WritePrivate(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create " + path.string() + ": " + std::strerror(errno));
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("Cannot write " + path.string());
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("Cannot write " + path.string());
}

}  // namespace

Settings Settings::Defaults() {
  const ZqPlatform& platform = *ZqPlatform::GetInstance();
  Settings settings;
  settings.keyFile = platform.GetDirectory(ZqPlatform::SystemDirectory::Resources) / "exportKey.pem";
  settings.privateKeyFolder = platform.GetDirectory(ZqPlatform::SystemDirectory::Settings) / "export-signing";
  return settings;
}

fs::path FolderFor(const fs::path& chosen) {
  fs::path last = chosen.filename();
  if (last.empty()) last = chosen.parent_path().filename();
  const fs::path parent = chosen.filename().empty() ? chosen.parent_path().parent_path() : chosen.parent_path();
  return parent / (last.stem().string() + kEnding);
}

std::string SigningKey(const Settings& settings) {
  if (!settings.keyFile.empty() && fs::is_regular_file(settings.keyFile)) return ReadText(settings.keyFile);
  if (settings.privateKeyFolder.empty()) throw std::runtime_error("No signing key for the export");
  const fs::path key = settings.privateKeyFolder / "exportKey.pem";
  if (fs::is_regular_file(key)) return ReadText(key);
  fs::create_directories(settings.privateKeyFolder);
  if (::chmod(settings.privateKeyFolder.c_str(), 0700) != 0) {
    throw std::runtime_error("Cannot protect " + settings.privateKeyFolder.string());
  }
  const std::string pem = ZqCryptoUtils::GenerateRsaKey(3072);
  // The public key first: a folder with a private key always has its public one.
  const fs::path pub = settings.privateKeyFolder / "exportKey.pub.pem";
  ZqOfstream(pub, std::ios::binary | std::ios::trunc) << ZqCryptoUtils::PublicKeyPemOfPrivateKey(pem);
  WritePrivate(key, pem);
  return pem;
}

bool RendererInstalled(const std::string& desktopId) {
  if (desktopId.empty() || desktopId.find('/') != std::string::npos || desktopId.find("..") != std::string::npos) {
    return false;
  }
  const std::string entry =
      desktopId.size() > 8 && desktopId.ends_with(".desktop") ? desktopId : desktopId + ".desktop";
  std::vector<fs::path> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  const char* user = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    folders.emplace_back(home);
  } else if (user != nullptr) {
    folders.push_back(fs::path(user) / ".local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share");
  for (std::string folder; std::getline(list, folder, ':');) {
    if (!folder.empty()) folders.emplace_back(folder);
  }
  std::error_code ignored;
  for (const fs::path& folder : folders) {
    if (fs::is_regular_file(folder / "applications" / entry, ignored)) return true;
  }
  return false;
}

void Export(const ZqScene& scene, const ZqExportModeOptions& options, const fs::path& chosen, FileSessionResource& file,
            bool copySourceFiles, const Settings& settings,
            const std::function<void(double, const std::string&)>& progress) {
  const auto report = [&](double fraction, const std::string& text) {
    if (progress) progress(fraction, text);
  };
  ZqKeyValueList exportOptions;
  if (const auto* movie = std::get_if<ZqExportMpeg4Options>(&options)) {
    exportOptions.Add({"mpeg4", ZqValue(ZqKeyValueList{
                                    {"enabled", ZqValue(true)},
                                    {"exportBeamIndicator", ZqValue(movie->beamIndicator == 0)},
                                    {"showTimeInUTC", ZqValue(movie->timeInUtc == 1)},
                                })});
  } else if (std::holds_alternative<ZqExportWavOptions>(options)) {
    exportOptions.Add({"wav", ZqValue(ZqKeyValueList{{"enabled", ZqValue(true)}})});
  } else {
    throw std::invalid_argument("Only movies and WAV audio can be exported for the media renderer");
  }
  report(0.05, "Starting Media Renderer export");
  const fs::path folder = FolderFor(chosen);
  const fs::path recording = file.GetFilePath();
  if (fs::exists(folder)) {
    if (Inside(recording, folder)) throw std::invalid_argument("The export cannot replace the open recording");
    fs::remove_all(folder);
  }
  fs::create_directories(folder / "sourcefiles");
  report(0.1, "Exporting scene information");
  WriteJson(folder / "scene.json", scene.AsList(), ZqJsonWriter::Pretty);
  WriteJson(folder / "exportOptions.json", exportOptions, ZqJsonWriter::Pretty);

  const auto synchronizer = file.GetStreamDataSynchronizer();
  const std::vector<SyncedSource> synced =
      synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  report(0.2, "Exporting source data");
  std::vector<fs::path> notCopied;
  const std::string name =
      recording.filename().empty() ? recording.parent_path().filename().string() : recording.filename().string();
  for (size_t index = 0; index < synced.size(); ++index) {
    const auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced[index].source);
    if (!seekable) throw std::runtime_error("A played source is not a recording");
    if (copySourceFiles) {
      fs::copy(recording, folder / "sourcefiles" / name,
               fs::is_directory(recording) ? fs::copy_options::recursive : fs::copy_options::none);
    } else {
      notCopied.push_back(recording);
    }
    WriteJson(folder / "sourcefiles" / (fs::path(name).stem().string() + ".json"),
              ZqKeyValueList{{"filename", ZqValue(name)},
                             {"size", ZqValue(static_cast<long long>(ZqFileSystemUtils::GetFileSize(recording)))},
                             {"startTime", ZqValue(seekable->GetStartPosition())},
                             {"endTime", ZqValue(seekable->GetEndPosition())}},
              ZqJsonWriter::Compact);
    report(0.2 + static_cast<double>(index + 1) * 0.7 / static_cast<double>(synced.size()), "Exporting source data");
  }
  report(0.9, "Validating and signing data");
  ZqKeyValueList files;
  files.Add({"scene.json", ZqValue(Digest(folder / "scene.json"))});
  files.Add({"exportOptions.json", ZqValue(Digest(folder / "exportOptions.json"))});
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder / "sourcefiles")) {
    if (entry.path().filename().string().rfind('.', 0) != 0) entries.push_back(entry.path());
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    files.Add({"sourcefiles/" + entry.filename().string(), ZqValue(Digest(entry))});
  }
  for (const fs::path& path : notCopied) {
    const std::string key = "sourcefiles/" + name;
    if (!files.HasKey(key)) files.Add({key, ZqValue(Digest(path))});
  }
  WriteJson(folder / "hashes.json",
            ZqKeyValueList{{"version", ZqValue(std::string("1.0.0"))}, {"files", ZqValue(files)}},
            ZqJsonWriter::Pretty);
  const auto key = ZqRsaKey::LoadFromPem(SigningKey(settings), nullptr);
  const auto signature =
      key->Sign(std::make_shared<ZqFileIoStream>(folder / "hashes.json", ZqStream::Read), ZqHashTypes::SHA1);
  ZqOfstream(folder / "signature", std::ios::binary | std::ios::trunc) << signature->HexValue();
  report(1.0, "Done");
}

}  // namespace media_renderer_export
