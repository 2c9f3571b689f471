#pragma once

#include <core/visualization/spectrum/SpectrogramData.h>
#include <core/visualization/spectrum/SpectrogramSettings.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

// The floating spectrogram window: at most one at a time, a tool window above the main window
// with the spectrogram panel, its close report, and the export of its picture. It is hidden
// while the application is inactive and shown again, as it was, when it is active. Main thread.
class SpectrogramViewTools {
 public:
  using DataSink = std::function<void(std::shared_ptr<SpectrogramData>)>;
  using SettingsSink = std::function<void(float, float, int64_t)>;

  SpectrogramViewTools() = default;

  // Opens the window and returns its close function, which closes the window (when open) and
  // then reports the default settings through onClosed. With a window open it closes that one
  // instead and returns a function that does nothing; the arguments are dropped.
  static std::function<void()> showWithInitialUiSettings(SpectrogramUISettings settings,
                                                         std::function<void(DataSink)> onSpectrogramData,
                                                         std::function<void(SettingsSink)> onSpectrogramSettings,
                                                         std::function<void(SpectrogramUISettings)> onClosed);
  // The window the spectrogram floats above (null: none).
  static void setParentWindow(QWidget* parent);
  // The open window, or null.
  static QWidget* openWindow();
  // The export action: a picture of the open window and the save sheet "Exporting spectrogram";
  // without a window or picture the user is told and nothing is written.
  static void takeSnapshot();
  // Writes the picture of the open window: JPEG for the extension "jpg", PNG for any other.
  // Written under a temporary name and renamed, so a failure leaves no file. Empty on success,
  // else what went wrong.
  static std::string exportPicture(const std::string& path);
};

// Notices the spectrogram window closing: windowWillClose calls the close callback.
class SpectrogramWindowDelegate {
 public:
  explicit SpectrogramWindowDelegate(std::function<void()> closeCallback) : mCloseCallback(std::move(closeCallback)) {}
  void windowWillClose() const {
    if (mCloseCallback) mCloseCallback();
  }

 private:
  std::function<void()> mCloseCallback;
};
