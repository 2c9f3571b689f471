// Feeds arbitrary bytes as the "config.json" of a simulation folder to the description reader,
// up to where the open builds the array: loading, the duration rule, the array values, the
// point sources' times and values and the video settings. Reading fails only with standard
// exceptions; a description that passes gives a frame rate within its limit, a positive picture
// size within the pixel limit, durations within the nanosecond range and no more point sources
// than the limit.
#include <core/simulation/recording/SimulationDescription.h>
#include <core/simulation/recording/SimulationFolder.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

// A private folder for the description, removed when the process ends.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-simulation-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    mPath = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  const std::filesystem::path& Path() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

const std::filesystem::path& Folder() {
  static const TemporaryFolder folder;
  return folder.Path();
}

void CheckSeconds(double seconds) {
  if (!(std::fabs(seconds) <= SimulationDescription::kMaximumSeconds)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SimulationFolder folder(Folder());
  {
    std::ofstream file(folder.DescriptionPath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ZqKeyValueList description;
  try {
    description = folder.LoadDescription();
    SimulationDescription::Check(description);
  } catch (const std::exception&) {
    return 0;
  } catch (...) {
    __builtin_trap();
  }
  if (const auto duration = SimulationDescription::DurationInEffectSeconds(description)) {
    CheckSeconds(*duration);
  }
  if (description.HasKey("pointSources")) {
    for (const ZqValue& element : description.Get("pointSources").GetValueList()) {
      const auto timing = SimulationDescription::ReadPointSourceTiming(
          element.GetKeyValueList(), SimulationDescription::DurationInEffectSeconds(description));
      CheckSeconds(timing.startSeconds);
      CheckSeconds(timing.endSeconds);
      if (!(timing.startSeconds < timing.endSeconds)) __builtin_trap();
    }
  }
  if (SimulationDescription::PointSourceCount(description) > SimulationDescription::kMaximumPointSources) {
    __builtin_trap();
  }
  if (const auto video = SimulationDescription::ReadVideo(description)) {
    if (video->framePeriod.GetNanoSeconds() < 1e9 / SimulationDescription::kMaximumFrameRate - 1 || video->width < 1 ||
        video->height < 1) {
      __builtin_trap();
    }
    if (uint64_t(video->width) * uint64_t(video->height) > (uint64_t{1} << 26)) __builtin_trap();
  }
  if (!std::isfinite(SimulationDescription::AmbientNoiseLevelDb(description))) __builtin_trap();
  return 0;
}
