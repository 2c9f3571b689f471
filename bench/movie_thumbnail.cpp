// The thumbnail of a movie file that the system did not record (its length, its first picture
// decoded, turned upright and encoded as JPEG) next to ffmpeg writing the first picture of the
// same movie as a JPEG ("ffmpeg -ss 0 -i movie -frames:v 1 picture.jpg", a whole program run),
// for a 1080p H.264 movie of 10 s made by ffmpeg once per run. Goal: at most 1.5 times ffmpeg.
#include <core/storage/thumbnail/MediaFileThumbnailGenerator.h>

#include <zqf/codec/JpegImage.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const ZqTestTempFolder& Folder() {
  static const ZqTestTempFolder folder;
  return folder;
}

// Empty when ffmpeg could not make it.
std::string Movie() {
  static const std::string path = [] {
    const std::string movie = (Folder() / "movie-1080p.mp4").string();
    const auto made = zqtest::Run(
        "ffmpeg -v error -y -f lavfi -i testsrc=d=10:s=1920x1080:r=25 -c:v libx264 "
        "-pix_fmt yuv420p " +
        zqtest::Quoted(movie));
    return made.exitCode == 0 ? movie : std::string();
  }();
  return path;
}

void BM_ExternalMovieThumbnail(benchmark::State& state) {
  const std::string movie = Movie();
  if (movie.empty()) {
    state.SkipWithError("ffmpeg (Debian package ffmpeg) could not make the movie");
    return;
  }
  for (auto _ : state) {
    const ExternalMovieThumbnail thumbnail =
        MediaFileThumbnailGenerator::GenerateThumbnailForExternalMovie(movie, 640, 480);
    if (!thumbnail.thumbnail) {
      state.SkipWithError("no thumbnail");
      return;
    }
    benchmark::DoNotOptimize(thumbnail.thumbnail->data);
  }
}
BENCHMARK(BM_ExternalMovieThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegFirstPictureAsJpeg(benchmark::State& state) {
  const std::string movie = Movie();
  if (movie.empty()) {
    state.SkipWithError("ffmpeg (Debian package ffmpeg) could not make the movie");
    return;
  }
  const std::string command = "ffmpeg -v error -y -ss 0 -i " + zqtest::Quoted(movie) + " -frames:v 1 " +
                              zqtest::Quoted((Folder() / "picture.jpg").string());
  for (auto _ : state) {
    if (zqtest::Run(command).exitCode != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}
BENCHMARK(BM_FfmpegFirstPictureAsJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
