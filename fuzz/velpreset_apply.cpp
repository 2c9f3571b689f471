// Feeds arbitrary bytes as a ".velpreset" file to the main window's preset loading, which reads
// the file and applies its parts to a session (the user environment and the sound map) and to
// the views (camera layout, view mode, band filter). A file that cannot be applied ends in the
// user's alert, never in another exception. Whatever a load applied must then save as a preset
// that loads again without an alert.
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
#include <system_error>
#include <vector>

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    // Every applied value is saved and synced: a folder in memory keeps the runs fast.
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "fuzz-velpreset-apply-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    // The user environment keeps its values in the settings folder: this one.
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// The main window's parts that a preset reaches.
struct Window {
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<const ZqVideoLayoutState> camera;
  int viewMode = 0;
  int bandFilter = -1;
  std::vector<std::string> alerts;

  Window() {
    session->AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
  }
  ZQLPresetController Controller() {
    ZQLPresetController::Views views;
    views.session = [this] { return session; };
    views.cameraState = [this] { return camera; };
    views.setCameraState = [this](std::shared_ptr<const ZqVideoLayoutState> state) { camera = std::move(state); };
    views.viewMode = [this] { return viewMode; };
    views.setViewMode = [this](int segment) { viewMode = segment; };
    views.bandFilter = [this] { return bandFilter; };
    views.setBandFilter = [this](int segment) { bandFilter = segment; };
    views.alert = [this](const std::string& message, const std::string&) { alerts.push_back(message); };
    return ZQLPresetController(views);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path preset = Folder() / "fuzz.velpreset";
  const std::filesystem::path saved = Folder() / "saved.velpreset";
  {
    std::ofstream file(preset, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::filesystem::remove(UserEnvironment::PreferencesFile());
  try {
    Window window;
    ZQLPresetController controller = window.Controller();
    controller.loadPresetUrl(preset.string());
    if (window.alerts.size() > 1) __builtin_trap();
    if (window.viewMode < -1 || window.viewMode > 64 || window.bandFilter < -1 || window.bandFilter > 64) {
      __builtin_trap();
    }
    if (!window.alerts.empty()) return 0;
    // What was applied saves, and the saved preset loads into a fresh window.
    if (!controller.savePresetUrl(saved.string())) __builtin_trap();
    Window again;
    again.Controller().loadPresetUrl(saved.string());
    if (!again.alerts.empty()) __builtin_trap();
    if (again.viewMode != window.viewMode || again.bandFilter != window.bandFilter) __builtin_trap();
  } catch (...) {
    // The load shows its failures in the alert; nothing else may leave it.
    __builtin_trap();
  }
  return 0;
}
