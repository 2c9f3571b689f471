#pragma once

#include <functional>
#include <string>

struct ProductConfigurationParameters;
class ZqEngine;

// Routes a file that the platform hands to the application (a path on the command line, a file
// opened through the desktop entry or handed over by a second start): a relay or download link
// goes to the source browser as it is; a ".velpreset" file
// (exactly that ending) is loaded as a preset at any time; a scenes bundle is replaced by the
// recording it belongs to; everything else goes to the source browser, refused while any source
// records, starts or stops recording. Failures are shown to the user; nothing is thrown.
// Keeps no state between requests. Main thread.
class ZQLFileOpenRouter {
 public:
  // What the routing acts on. An empty target is left out: no preset loading, no opening, no
  // message; an empty recordingRuns answers no.
  struct Targets {
    // Loads the preset at the path (its failures are the preset loading's).
    std::function<void(const std::string& path)> loadPreset;
    // Opens the recording in the source browser (its failures are the browser's).
    std::function<void(const std::string& path)> openSource;
    // Opens a relay or download link ("zqrelay:...", "zqdownload:...") in the source browser.
    std::function<void(const std::string& link)> openLink;
    // Whether a source records, starts or stops recording.
    std::function<bool()> recordingRuns;
    // A one-button ("Ok") message to the user.
    std::function<void(const std::string& title, const std::string& text)> showMessage;
    // Opens the path as an unencrypted recording and releases it; throws when it is none.
    std::function<void(const std::string& path)> probeRecording;
  };

  // The endings of the product's recordings and scenes bundles (from its configuration).
  struct Endings {
    std::string scenes = ".velscenes";
    std::string singleFile = ".vel";
    std::string bundle = ".veld";
    std::string sliced = ".vels";
  };

  static constexpr const char* kPresetEnding = ".velpreset";
  static constexpr const char* kSourceNotFoundTitle = "Source file not found";
  static constexpr const char* kRecordingTitle = "Recording in progress";
  static constexpr const char* kRecordingText = "File selection is not possible when recording";
  // Thrown by the real probe for an encrypted recording.
  static constexpr const char* kEncryptedRefused = "RuvodezuCameraModule: Encrypted files are not supported";

  ZQLFileOpenRouter(Targets targets, Endings endings);

  // The targets of the running application: the installed preset loader, the main window's
  // source browser, the storage module's recording manager, the user-error handler role and the
  // recording readers. A null engine leaves the engine's targets out.
  static Targets ApplicationTargets(ZqEngine* engine);
  static Endings EndingsOf(const ProductConfigurationParameters& parameters);

  void OpenFile(std::string path) const;

  // The recording a scenes bundle belongs to: "<base>.vel", "<base>.veld" or "<base>.vels" beside
  // it, else the first entry of its folder whose name begins with the bundle's name without its
  // ending and that opens as an unencrypted recording. Empty when none is found.
  std::string FindRecordingOfScenes(const std::string& scenesPath) const;

 private:
  void Show(const std::string& title, const std::string& text) const;

  Targets mTargets;
  Endings mEndings;
};
