/*
 * Finds PNG images by name in a list of places and decodes them, and writes four channel images as
 * PNG files. The search list is shared by the whole process behind a mutex; a ScopedImageFolder
 * adds its folder for as long as it lives, and the newest folder is searched first. Loading walks
 * the candidate files in order and decodes the first regular file it meets. Export sends rows
 * through libpng, whose errors jump back into WritePng, and renames the finished file into place.
 * Failures of both reach the caller as ZqException.
 */
#include <core/view/image/ZqImageUtil.h>

#include <zqf/codec/PngCodec.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

namespace {

// Being local statics, the mutex and the list come into being on first use, so a ScopedImageFolder
// works even during the setup of other static objects.
std::mutex& FoldersMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold FoldersMutex for as long as the returned reference is used.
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
  ZqIfstream in(file, std::ios::binary);
  // The extra parentheses make this a variable; without them the line would declare a function.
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
  // Searching from the back removes the latest equal entry, so nested scopes for one folder each
  // take away one: A, B, A becomes A, B.
  const auto last = std::find(folders.rbegin(), folders.rend(), mFolder);
  if (last != folders.rend()) {
    // The base of a reverse iterator points one past its element, hence the step before
    // converting.
    folders.erase(std::next(last).base());
  }
}

std::vector<std::filesystem::path> ZqImageUtil::CandidateFiles(const std::string& name, bool highResolution) {
  std::vector<std::filesystem::path> places;
  {
    // The lock covers only the copying of the folders; the platform call and the file checks that
    // follow run without it.
    std::lock_guard<std::mutex> lock(FoldersMutex());
    const std::vector<std::filesystem::path>& folders = Folders();
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      // If the name is an absolute path, joining drops the folder and every place is that same
      // path.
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
    // The files of one place stay next to each other, which DecodeFileToRaw relies on when it
    // steps through the list in groups.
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
        // With the error code, a path that is missing or cannot be examined counts as no match and
        // does not throw.
        if (std::filesystem::is_regular_file(files[i], error)) {
          // A file that is found but cannot be decoded ends the search with an exception; later
          // places are not tried.
          return Decode(files[i]);
        }
      }
    }
  }
  throw ZqException(ZqErrorKind::NotFound, "ZqImageUtil::DecodeJpegDataToRaw representation not created");
}

namespace {

// Frees the libpng structures and closes the file on every way out of ExportPngImage, exceptions
// included. Whoever closes the file earlier must set the pointer to null, or it would be closed
// twice.
struct PngWriteState {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

// libpng requires that an error handler does not return, so this jumps to the setjmp in WritePng.
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Replaces libpng's default handler, which would print warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

// Writes through libpng; false on any failure. Kept free of C++ objects with destructors
// between setjmp and the writes, as longjmp would skip them.
bool WritePng(PngWriteState& state, const RawRgbImage& image, png_bytepp rows) {
  // Returns 0 when set up and 1 when PngError jumps here. The state belongs to the caller, so its
  // destructor still runs after a jump.
  if (setjmp(png_jmpbuf(state.png))) {
    return false;
  }
  png_init_io(state.png, state.file);
  // Eight bits for each of four channels, matching the pixel size of 4 that ExportPngImage insists
  // on.
  png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(image.size.width),
               static_cast<png_uint_32>(image.size.height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(state.png, state.info);
  png_write_image(state.png, rows);
  png_write_end(state.png, nullptr);
  return true;
}

}  // namespace

void ZqImageUtil::ExportPngImage(const std::string& path, const std::shared_ptr<const RawRgbImage>& image, bool flip) {
  // Sizes of zero or below must be refused before the cast to size_t, which would turn a negative
  // height into a huge one.
  if (!image || image->pixelSize != 4 || image->size.width <= 0 || image->size.height <= 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "ExportPngImage: Only 4 channel images are supported");
  }
  const auto height = static_cast<size_t>(image->size.height);
  std::vector<png_bytep> rows(height);
  for (size_t y = 0; y < height; ++y) {
    // Flipping only reorders row pointers and copies no pixels: with height 3, rows 0, 1, 2 read
    // source rows 2, 1, 0.
    const size_t source = flip ? height - 1 - y : y;
    rows[y] = image->Data() + source * static_cast<size_t>(image->rowStride);
  }
  // Written under a hidden name beside the target and renamed, so a failed write leaves no half
  // file and keeps what the path held.
  const std::filesystem::path target(path);
  // A device or other special file at the path is written in place: it cannot be replaced.
  std::error_code status;
  const std::filesystem::file_status existing = std::filesystem::status(target, status);
  const bool inPlace = std::filesystem::exists(existing) && !std::filesystem::is_regular_file(existing);
  // For "out/a.png" this gives "out/.a.png.partial". Staying in the target's folder keeps the
  // rename within one file system.
  std::string partialName = ".";
  partialName += target.filename().string();
  partialName += ".partial";
  const std::filesystem::path partial = inPlace ? target : target.parent_path() / partialName;
  PngWriteState state;
  // The "e" closes the descriptor on exec, so started programs do not inherit it.
  state.file = std::fopen(partial.c_str(), "wbe");
  bool written = state.file != nullptr;
  if (written) {
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    state.info = state.png != nullptr ? png_create_info_struct(state.png) : nullptr;
    written = state.info != nullptr && WritePng(state, *image, rows.data());
  }
  if (written) {
    // Buffered data may fail to reach the disk only now, so flush, stream state and close all
    // count as part of the write.
    written = std::fflush(state.file) == 0 && std::ferror(state.file) == 0;
    // The close stands first in the condition so that it also happens when the flush has failed.
    written = std::fclose(state.file) == 0 && written;
    state.file = nullptr;
  }
  std::error_code error;
  if (written && !inPlace) {
    // Comes after the close, so the target's name only ever passes to a completely written file.
    std::filesystem::rename(partial, target, error);
    written = !error;
  }
  if (!written) {
    if (state.file != nullptr) {
      std::fclose(state.file);
      state.file = nullptr;
    }
    // The outcome of the removal is ignored, as the exception below already reports the failure. A
    // special file written in place is not removed.
    if (!inPlace) std::filesystem::remove(partial, error);
    throw ZqException(ZqErrorKind::Io, "Could not write the PNG file " + path);
  }
}
