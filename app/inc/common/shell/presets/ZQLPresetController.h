#pragma once

#include <shell/files/ZQLPresetOpener.h>

#include <functional>
#include <memory>
#include <string>

class Session;
class ZqKeyValueList;
class ZqVideoLayoutState;

// Saves and loads the ".velpreset" files of the main window: the session's user environment
// (outside temperature, target distance, video delay), the sound map's states, the camera
// view's layout state, the view mode and the band-filter segment.
//
// File form: {"product": "Ruvodezu Camera", "version": "2.0", "data": {"userEnvironmentState",
// "plotterStates" (state type name -> its list), "cameraState", "fftMode", "eqEnabled"}}, compact
// JSON. Every key of "data" is optional on loading.
//
// Loading applies the parts in that order; the first failure shows "The preset is not supported"
// and ends the load, leaving what was applied before. A preset that cannot be written is shown
// to the user too. Main thread.
class ZQLPresetController : public ZQLPresetOpener {
 public:
  static constexpr const char* kUnsupportedMessage = "The preset is not supported";
  static constexpr const char* kUnsupportedText =
      "The preset is on an unknown format. Please make a new one to use it. (%s)";
  static constexpr const char* kNotStoredMessage = "The preset could not be saved";

  // What a preset reads and sets beside the session's resources. An empty view part is left out
  // of saving and loading; an empty camera state is saved as none.
  struct Views {
    std::function<std::shared_ptr<Session>()> session;
    std::function<std::shared_ptr<const ZqVideoLayoutState>()> cameraState;
    std::function<void(std::shared_ptr<const ZqVideoLayoutState>)> setCameraState;
    // The view mode's segment (0 FFT, 1 third octave, 2 octave); setting it applies it.
    std::function<int()> viewMode;
    std::function<void(int)> setViewMode;
    // The band-filter control's segment (-1 none, 0 on); setting it applies it.
    std::function<int()> bandFilter;
    std::function<void(int)> setBandFilter;
    // A one-button ("Ok") alert.
    std::function<void(const std::string& message, const std::string& informativeText)> alert;
  };

  explicit ZQLPresetController(Views views);

  void loadPresetUrl(const std::string& path) override;
  // False after the alert when the file could not be written.
  bool savePresetUrl(const std::string& path);

  // The "data" list of the present state. Throws when the session lacks a resource.
  ZqKeyValueList CollectPreset() const;
  // Applies a "data" list; throws at the first part that fails, with what came before applied.
  void ApplyPreset(const ZqKeyValueList& data) const;

 private:
  Views mViews;
};
