// FFmpeg's libraries opened on first use: the installed ones give every function, and a missing
// library or function is a clear error that leaves nothing half-loaded.
#include "zqf/movie/FfmpegLibraries.h"

#include <gtest/gtest.h>

#include <string>

TEST(FfmpegLibrariesTest, TheInstalledLibrariesGiveEveryFunction) {
  const FfmpegLibraries& libraries = FfmpegLibraries::Get();
#define ZQ_EXPECT_RESOLVED(library, name) EXPECT_NE(libraries.name, nullptr) << #name;
  ZQ_FFMPEG_FUNCTIONS(ZQ_EXPECT_RESOLVED)
#undef ZQ_EXPECT_RESOLVED
  EXPECT_EQ(&FfmpegLibraries::Get(), &libraries);
  // The functions work: the AAC encoder the movie writer uses is there.
  EXPECT_EQ(std::string(libraries.avcodec_find_encoder(AV_CODEC_ID_AAC)->name), "aac");
}

TEST(FfmpegLibrariesTest, AMissingLibraryOrFunctionIsAClearError) {
  const FfmpegLibraries::Sonames installed = FfmpegLibraries::kSonames;
  struct Case {
    const char* what;
    FfmpegLibraries::Sonames sonames;
    // In the loader's reason.
    std::string named;
  };
  const Case cases[] = {
      {"no such library",
       {installed.avutil, installed.swscale, "libavcodec.so.0-missing", installed.avformat},
       "libavcodec.so.0-missing"},
      // libavutil in libswscale's place lacks the scaler's functions.
      {"a library without the functions",
       {installed.avutil, installed.avutil, installed.avcodec, installed.avformat},
       "sws_freeContext"},
  };
  for (const Case& c : cases) {
    FfmpegLibraries table;
    std::string error;
    EXPECT_FALSE(table.Load(c.sonames, error)) << c.what;
    EXPECT_EQ(error.rfind("FFmpeg's libraries could not be loaded: ", 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(table.avformat_open_input, nullptr) << c.what;
    EXPECT_EQ(table.sws_freeContext, nullptr) << c.what;
  }
}
