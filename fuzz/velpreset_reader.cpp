// Feeds arbitrary bytes to the ".velpreset" reader as a preset file and applies what it reads to a
// session's environment and sound map, the camera view's layout state, the view mode and the band
// filter. Loading fails only with standard exceptions, which the controller turns into its alert;
// a camera state that loads reads back from its own list to an equal state.
#include <shell/presets/VelPreset.h>
#include <shell/presets/ZQLPresetController.h>

#include <core/scene/ZqVideoLayoutState.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/UserEnvironment.h>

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

struct Window {
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<const ZqVideoLayoutState> camera;
  int alerts = 0;
  Window() {
    session->AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
  }
};

Window& Shared() {
  static Window* window = new Window;
  return *window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(PresetFile(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Window& window = Shared();
  window.camera = nullptr;
  ZQLPresetController::Views views;
  views.session = [&window] { return window.session; };
  views.setCameraState = [&window](std::shared_ptr<const ZqVideoLayoutState> state) { window.camera = std::move(state); };
  views.setViewMode = [](int segment) {
    if (segment < -1 || segment > 64) __builtin_trap();
  };
  views.setBandFilter = [](int segment) {
    if (segment < -1 || segment > 64) __builtin_trap();
  };
  views.alert = [&window](const std::string&, const std::string&) { ++window.alerts; };
  const ZQLPresetController controller(views);
  ZqKeyValueList preset;
  try {
    preset = VelPreset().LoadPreset(PresetFile().string());
    controller.ApplyPreset(preset);
  } catch (const std::exception&) {
  } catch (...) {
    __builtin_trap();
  }
  if (window.camera) {
    const ZqVideoLayoutState back(window.camera->AsList());
    if (!back.IsEqual(*window.camera)) __builtin_trap();
  }
  return 0;
}
