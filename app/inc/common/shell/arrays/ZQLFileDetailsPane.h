#pragma once

#include <shell/glue/ZQLSubController.h>
#include <shell/scenes/ZQLScenesMainWindowLook.h>
#include <shell/widgets/ZQLWrappingLabel.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

class FileSessionResource;
class QLabel;
class QPushButton;
class StreamGroupSource;
class ZQLArrayBrowserView;
class ZQLScenesPane;
class BeamControlLayer;
class CameraView;

// The file details pane: the open recording's name (also as tooltip), a summary of every source
// the file session plays in sync (arrays, external video feeds and omnidirectional recorders,
// with their rates and firmware or product versions, sources apart by an empty line), the array
// browser with the first source's array group, the recording's scenes, and the close button.
// Main thread.
class ZQLFileDetailsPane : public QWidget {
  Q_OBJECT

 public:
  struct Services {
    // The name of the open recording, as its opener knows it.
    std::function<std::string()> fileName;
    // Leaves the file (the source browser selects no source, which closes it).
    std::function<void()> selectNoSource;
    // The main window's camera view and beam layer, in which an opened scene replays.
    std::function<std::pair<CameraView*, BeamControlLayer*>()> mainView;
    // The timeline's selection, which a new scene captures; none: the whole recording.
    std::function<std::optional<std::pair<ZqTimestamp, ZqTimestamp>>()> selection;
    // Switches the main window's controls as the scenes pane's state asks.
    std::function<void(const ZQLScenesMainWindowLook&, std::pair<ZqTimestamp, ZqTimestamp>)> sceneMainWindow;
  };

  explicit ZQLFileDetailsPane(Services services = {}, QWidget* parent = nullptr);
  ~ZQLFileDetailsPane() override;

  // The session binding the source browser gives whenever a file becomes the selected source.
  ZQLSubController& controller();
  // Shows the open file: takes the file resource (a missing one throws std::invalid_argument).
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  // Forgets the file: clears the texts and the array browser and drops the file's server
  // connection.
  void clearSession();
  // The close button: forgets the file, then leaves it.
  void closeDetailsView();
  // Forgets the file (the source browser hides the pane).
  void closeOnFileClicked() { clearSession(); }

  // The summary lines of one source.
  static void appendSourceInfo(const StreamGroupSource& source, std::ostream& stream);
  // As the live details name an array.
  static std::pair<std::string, std::string> arrayDescription(const ZqKeyValueList& attributes);

  ZQLWrappingLabel* fileName() const { return mFileName; }
  ZQLWrappingLabel* detailsField() const { return mDetailsField; }
  ZQLArrayBrowserView* arrayBrowserView() const { return mArrayBrowser; }
  QPushButton* closeButton() const { return mCloseButton; }
  ZQLScenesPane* scenesPane() const { return mScenes; }

 private:
  class Binding;

  Services mServices;
  std::shared_ptr<Session> mSession;
  ZqEngine* mZqEngine = nullptr;
  std::shared_ptr<FileSessionResource> mFileResource;
  ZQLWrappingLabel* mFileName;
  ZQLWrappingLabel* mDetailsField;
  ZQLArrayBrowserView* mArrayBrowser;
  ZQLScenesPane* mScenes;
  QPushButton* mCloseButton;
  std::unique_ptr<Binding> mController;
};
