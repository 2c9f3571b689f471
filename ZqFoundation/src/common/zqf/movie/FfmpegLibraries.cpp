/*
 * Opens the four FFmpeg libraries at run time and resolves each listed function into a table of
 * pointers. Get builds the process-wide table once through Load, which goes from dlopen to dlsym
 * and closes what it opened if a step fails. On success the handles stay open, since the pointers
 * in the table lead into those libraries.
 */
#include "zqf/movie/FfmpegLibraries.h"

#include <zqf/log/ZqLog.h>

extern "C" {
#include <libavutil/macros.h>
}

#include <dlfcn.h>

#include <stdexcept>

// Taking the major versions from the headers matters: the code uses FFmpeg's structures directly,
// and their layout can change between major versions.
const FfmpegLibraries::Sonames FfmpegLibraries::kSonames{
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};

namespace {

constexpr const char* kLoadFailure = "FFmpeg's libraries could not be loaded: ";

std::string LoaderError(const char* fallback) {
  const char* text = ::dlerror();
  return std::string(kLoadFailure) + (text != nullptr ? text : fallback);
}

struct Handles {
  void* avutil = nullptr;
  void* swscale = nullptr;
  void* avcodec = nullptr;
  void* avformat = nullptr;

  void CloseAll() {
    for (void** handle : {&avformat, &avcodec, &swscale, &avutil}) {
      if (*handle != nullptr) ::dlclose(*handle);
      *handle = nullptr;
    }
  }
};

}  // namespace

bool FfmpegLibraries::Load(const Sonames& sonames, std::string& error) {
  Handles handles;
  // Each library before the ones that need it; local, so that their names reach no other code.
  for (const auto& [handle, soname] :
       {std::pair{&handles.avutil, sonames.avutil}, std::pair{&handles.swscale, sonames.swscale},
        std::pair{&handles.avcodec, sonames.avcodec}, std::pair{&handles.avformat, sonames.avformat}}) {
    *handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (*handle == nullptr) {
      // Built before CloseAll, because dlclose can replace the loader's pending error text.
      error = LoaderError(soname);
      handles.CloseAll();
      return false;
    }
  }
  // Filled apart from *this, so a failure halfway leaves the caller's table as it was.
  FfmpegLibraries table;
#define ZQ_FFMPEG_RESOLVE(library, name)                                                \
  ::dlerror();                                                                          \
  table.name = reinterpret_cast<decltype(table.name)>(::dlsym(handles.library, #name)); \
  if (table.name == nullptr) {                                                          \
    error = LoaderError("no function " #name);                                          \
    handles.CloseAll();                                                                 \
    return false;                                                                       \
  }
  ZQ_FFMPEG_FUNCTIONS(ZQ_FFMPEG_RESOLVE)
#undef ZQ_FFMPEG_RESOLVE
  *this = table;
  return true;
}

const FfmpegLibraries& FfmpegLibraries::Get() {
  struct Loaded {
    FfmpegLibraries libraries;
    std::string error;
    bool ok = false;
  };
  // A failure is kept as a value: an exception leaving a static's initialiser would make the next
  // call run it again.
  static const Loaded loaded = [] {
    Loaded result;
    result.ok = result.libraries.Load(kSonames, result.error);
    if (!result.ok) ZqPrintError("%s", result.error.c_str());
    return result;
  }();
  if (!loaded.ok) throw std::runtime_error(loaded.error);
  return loaded.libraries;
}
