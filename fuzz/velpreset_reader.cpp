// Feeds arbitrary bytes to the ".velpreset" reader as a preset file, then reads its parts in the
// order a load applies them, stopping at the first that fails, as the load does. Reading fails
// only with standard exceptions; a camera layout state that reads comes back equal from its own
// list form, and a segment that reads lies from -1 to 64.
#include <shell/presetfile/VelPreset.h>
#include <shell/presetfile/ZQLPresetFile.h>

#include <core/scene/ZqVideoLayoutState.h>

#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

const std::filesystem::path& PresetFile() {
  static const std::filesystem::path file = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-velpreset-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern) / "fuzz.velpreset";
  }();
  return file;
}

void CheckSegment(const ZqKeyValueList& data, const char* key) {
  if (const auto segment = ZQLPresetFile::ReadSegment(data, key)) {
    if (*segment < -1 || *segment > 64) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(PresetFile(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const ZqKeyValueList preset = VelPreset().LoadPreset(PresetFile().string());
    ZQLPresetFile::ReadEnvironment(preset);
    ZQLPresetFile::ReadPlotterStates(preset);
    if (const auto camera = ZQLPresetFile::ReadCameraState(preset)) {
      const ZqVideoLayoutState back(camera->AsList());
      if (!back.IsEqual(camera)) __builtin_trap();
      if (back.ToString() != camera->ToString()) __builtin_trap();
    }
    CheckSegment(preset, ZQLPresetFile::kViewMode);
    CheckSegment(preset, ZQLPresetFile::kBandFilter);
  } catch (const std::exception&) {
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
