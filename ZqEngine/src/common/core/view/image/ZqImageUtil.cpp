#include <core/view/image/ZqImageUtil.h>

#include <zqf/codec/PngCodec.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

namespace {

std::mutex& FoldersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::filesystem::path>& Folders() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

// "<name>@2x.png" before "<name>.png" when the high resolution is asked; a name that already
// has an extension keeps it ("logo.png" gives "logo@2x.png").
std::vector<std::filesystem::path> Representations(const std::filesystem::path& base, bool highResolution) {
  const std::string extension = base.has_extension() ? base.extension().string() : ".png";
  std::filesystem::path stem = base;
  if (base.has_extension()) {
    stem.replace_extension();
  }
  std::vector<std::filesystem::path> files;
  if (highResolution) {
    files.push_back(stem.string() + "@2x" + extension);
  }
  files.push_back(stem.string() + extension);
  return files;
}

std::shared_ptr<RawRgbImage> Decode(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::shared_ptr<RawRgbImage> image;
  try {
    image = PngCodec::DecodePngToRaw(std::make_shared<ZqContainerDataBlock<std::vector<uint8_t>>>(std::move(bytes)));
  } catch (const std::exception&) {
    image.reset();
  }
  if (!image) {
    throw ZqException(ZqErrorKind::Io, "File exists, but was not loaded: " + file.string());
  }
  return image;
}

}  // namespace

ZqImageUtil::ScopedImageFolder::ScopedImageFolder(std::filesystem::path folder) : mFolder(std::move(folder)) {
  std::lock_guard<std::mutex> lock(FoldersMutex());
  Folders().push_back(mFolder);
}

ZqImageUtil::ScopedImageFolder::~ScopedImageFolder() {
  std::lock_guard<std::mutex> lock(FoldersMutex());
  std::vector<std::filesystem::path>& folders = Folders();
  const auto last = std::find(folders.rbegin(), folders.rend(), mFolder);
  if (last != folders.rend()) {
    folders.erase(std::next(last).base());
  }
}

std::vector<std::filesystem::path> ZqImageUtil::CandidateFiles(const std::string& name, bool highResolution) {
  std::vector<std::filesystem::path> places;
  {
    std::lock_guard<std::mutex> lock(FoldersMutex());
    const std::vector<std::filesystem::path>& folders = Folders();
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      places.push_back(*folder / name);
    }
  }
  places.emplace_back(name);
  const std::filesystem::path resources =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources);
  places.push_back(resources / name);
  places.push_back(resources / "engine_gfx" / name);
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& place : places) {
    const std::vector<std::filesystem::path> representations = Representations(place, highResolution);
    files.insert(files.end(), representations.begin(), representations.end());
  }
  return files;
}

std::shared_ptr<RawRgbImage> ZqImageUtil::DecodeFileToRaw(std::string name, bool highResolution) {
  if (!name.empty()) {
    // Each place offers its own representations; the first place holding any wins.
    const size_t perPlace = highResolution ? 2 : 1;
    const std::vector<std::filesystem::path> files = CandidateFiles(name, highResolution);
    for (size_t place = 0; place < files.size(); place += perPlace) {
      for (size_t i = place; i < place + perPlace; ++i) {
        std::error_code error;
        if (std::filesystem::is_regular_file(files[i], error)) {
          return Decode(files[i]);
        }
      }
    }
  }
  throw ZqException(ZqErrorKind::NotFound, "No image representation found for: " + name);
}
