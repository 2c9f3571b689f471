#pragma once

// The program's main window, assembled as ./run starts it (its product, its main module and the
// modules that module depends on), on an Xvfb display of the test's own, beside recording servers
// in the test's private network: zq-api-host as a recording server, with folders and a host name
// of its own, on the window's side of the network or on the other side of the veth pair. The
// servers the window knows by address are stored before it starts, as "Manage Servers..." leaves
// them; the test's body runs inside the window's event loop.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/application/ZQLCocoaApplication.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>
#include <shell/browser/panes/ZQLSourcesView.h>
#include <shell/files/ZQLFileHandover.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/module/SimulatorOptions.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/services/ZQLTaskViews.h>

#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/Session.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/task/TaskManager.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "DemoBeamformingConfigurations.h"
#include "RecordingServerProgram.h"
#include "WindowSteps.h"
#include "XdotoolPointer.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPoint>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace recording_server_window {

namespace fs = std::filesystem;
using window_steps::WhenShown;

inline const std::string kApiHost = ZQ_API_HOST_PATH;
// 2023-11-14T22:13:20Z
inline constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
inline constexpr int64_t kSecondNs = 1'000'000'000;
inline constexpr int kSamplesInBlock = 480;

// A mono 48 kHz recording of `seconds` seconds in 10 ms blocks from `startNs`, whose first sample
// counts the block.
inline void WriteTake(const fs::path& path, int64_t startNs, int seconds) {
  fs::create_directories(path.parent_path());
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0},
                             ZqKeyValueList{{"Type", ZqValue("Audio")},
                                            {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                            {"SampleRate", ZqValue(48000.0)},
                                            {"SamplesInBlock", ZqValue(static_cast<double>(kSamplesInBlock))},
                                            {"ChannelCount", ZqValue(1.0)}});
  std::vector<int16_t> samples(kSamplesInBlock);
  for (int b = 0; b < seconds * 100; ++b) {
    samples[0] = static_cast<int16_t>(b);
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(startNs + b * kSecondNs / 100)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t), std::nullopt)}));
  }
  writer.Close();
}

// A camera recording of `frames` motion-JPEG frames of noise, one a second from `startNs`, some
// 400 KiB each: a recording as large as a test needs.
inline void WriteClip(const fs::path& path, int64_t startNs, int frames) {
  fs::create_directories(path.parent_path());
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("ExternalVideoFeed")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0},
                             ZqKeyValueList{{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}});
  uint32_t noise = 12345;
  for (int frame = 0; frame < frames; ++frame) {
    auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{640, 480}, 3, 640 * 3);
    for (int i = 0; i < 640 * 480 * 3; ++i) {
      noise = noise * 1664525u + 1013904223u;
      image->Data()[i] = static_cast<uint8_t>(noise >> 24);
    }
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(startNs + frame * kSecondNs)},
                               JpegCodec::EncodeRawToJpeg(image, 0.9f)}));
  }
  writer.Close();
}

inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Sha256sum(const fs::path& path) {
  const zqtest::CommandResult result = zqtest::RunForOutput("sha256sum " + zqtest::Quoted(path.string()));
  return result.exitCode == 0 ? result.output.substr(0, 64) : "sha256sum failed on " + path.string();
}

inline bool SameBytes(const fs::path& a, const fs::path& b) {
  return zqtest::Run("cmp " + zqtest::Quoted(a.string()) + " " + zqtest::Quoted(b.string())).exitCode == 0;
}

inline std::string Jq(const std::string& filter, const fs::path& file) {
  std::string output =
      zqtest::RunForOutput("jq -r " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string())).output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// The partial downloads and resume states below the folder, one a line.
inline std::string Leftovers(const fs::path& folder) {
  return zqtest::RunForOutput("find " + zqtest::Quoted(folder.string()) +
                              " -name '*.zqdownload' -o -name '*.inprogress' -o -name '*.tmpprogress'")
      .output;
}

// zq-api-host as a recording server, in a UTS namespace of its own under `name` (so that the
// window never takes it for this machine), with data, state and settings folders below `root`
// and its recordings in `Recordings()`. On the array side it is reached at the array side's
// first address; the thread that starts it lives as long as it does. With `seenAt`, it runs in a
// mount namespace of its own where `root` is bound at that empty folder: its files lie at paths
// this machine does not have, as another machine's do.
class Host {
 public:
  struct Options {
    std::string name;
    fs::path root;
    std::vector<std::string> arguments;  // beside "--recording-server"
    bool arraySide = false;
    fs::path seenAt;
  };

  Host(ZqPrivateNetwork& network, Options options) : mOptions(std::move(options)) {
    fs::create_directories(Recordings());
    fs::create_directories(mOptions.root / "config");
    fs::create_directories(mOptions.root / "runtime");
    fs::permissions(mOptions.root / "runtime", fs::perms::owner_all);
    WriteText(mOptions.root / "config" / "user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"" + (Seen() / "desktop").string() + "\"\n");
    // The demo array's descriptions, which the window's folders hold.
    fs::create_directories(mOptions.root / "data" / "Brellix");
    const char* windowData = std::getenv("XDG_DATA_HOME");
    if (windowData != nullptr && !fs::exists(mOptions.root / "data" / "Brellix" / "Resources")) {
      fs::create_directory_symlink(fs::path(windowData) / "Brellix" / "Resources",
                                   mOptions.root / "data" / "Brellix" / "Resources");
    }
    ZqProgramFftPlans::Seed(SettingsFolder());
    if (!mOptions.seenAt.empty()) fs::create_directories(mOptions.seenAt);
    mThread = std::thread([this, &network] {
      if (mOptions.arraySide) network.EnterArraySide();
      const fs::path seen = mOptions.seenAt.empty() ? mOptions.root : mOptions.seenAt;
      const std::string bind = mOptions.seenAt.empty() ? std::string()
                                                       : "mount --bind " + zqtest::Quoted(mOptions.root.string()) +
                                                             " " + zqtest::Quoted(seen.string()) + " && ";
      std::vector<std::string> command = {
          "/usr/bin/env", "XDG_DATA_HOME=" + (seen / "data").string(), "XDG_STATE_HOME=" + (seen / "state").string(),
          "XDG_CONFIG_HOME=" + (seen / "config").string(),
          // Its engine lock apart from the window's.
          "XDG_RUNTIME_DIR=" + (seen / "runtime").string(), "unshare", mOptions.seenAt.empty() ? "-u" : "-um",
          "/bin/sh", "-c", "echo \"$0\" > /proc/sys/kernel/hostname && " + bind + "exec \"$@\"", mOptions.name,
          kApiHost, "--recording-server"};
      command.insert(command.end(), mOptions.arguments.begin(), mOptions.arguments.end());
      std::unique_lock<std::mutex> lock(mMutex);
      mProcess = std::make_unique<zqtest::TestProcess>(command, mOptions.root / "host.log", true);
      mStarted.notify_all();
      mStarted.wait(lock, [this] { return mStopping; });
      mProcess->Stop();
    });
    std::unique_lock<std::mutex> lock(mMutex);
    mStarted.wait(lock, [this] { return mProcess != nullptr; });
    bool server = false;
    bool files = false;
    while (!server || !files) {
      const std::string line = mProcess->ReadLine(std::chrono::seconds(120));
      if (line.empty()) break;
      server = server || line == "RECORDING SERVER 8081";
      files = files || line == "RECORDING FILES 8080";
    }
    EXPECT_TRUE(server && files) << mOptions.name << " did not serve as a recording server: " << Log();
  }

  ~Host() { Stop(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void Stop() {
    if (!mThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
    }
    mStarted.notify_all();
    mThread.join();
    ZqProgramFftPlans::Keep(SettingsFolder());
  }

  // The address the window enters for it.
  std::string Address(const ZqPrivateNetwork& network) const {
    return mOptions.arraySide ? network.Options().arrayAddresses.front() : network.Options().hostAddress;
  }
  // The host's storage location: its desktop's "Recordings".
  fs::path Recordings() const { return mOptions.root / "desktop" / "Recordings"; }
  // Where the host has them.
  fs::path RecordingsSeenThere() const { return Seen() / "desktop" / "Recordings"; }
  // Its standard error and its log files.
  std::string Log() const {
    std::string text = ReadText(mOptions.root / "host.log");
    std::error_code ignored;
    for (const auto& file : fs::recursive_directory_iterator(mOptions.root / "state", ignored)) {
      if (file.is_regular_file()) text += ReadText(file.path());
    }
    return text;
  }
  // The "filepos" values of the file download's log lines for that server path, in order.
  std::vector<long long> FilePositions(const std::string& path) const {
    std::vector<long long> positions;
    const std::string text = ReadText(mOptions.root / "host.log");
    const std::string marker = "FileDownload: sending " + path + " from filepos=";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      positions.push_back(std::stoll(text.substr(at + marker.size())));
    }
    return positions;
  }

 private:
  fs::path SettingsFolder() const { return mOptions.root / "data" / "Brellix" / fs::path(kApiHost).filename(); }
  fs::path Seen() const { return mOptions.seenAt.empty() ? mOptions.root : mOptions.seenAt; }

  Options mOptions;
  std::mutex mMutex;
  std::condition_variable mStarted;
  std::unique_ptr<zqtest::TestProcess> mProcess;
  bool mStopping = false;
  std::thread mThread;
};

// The servers the window knows by address, as "Manage Servers..." stores them.
inline void StoreManualServers(const std::vector<std::string>& addresses) {
  ZqValueList servers;
  for (const std::string& address : addresses) servers.push_back(ZqValue(address));
  ZqKeyValueAtomicStore().Store("ManualServerStorage", ZqKeyValueList{{"servers", ZqValue(servers)}});
}

class RecordingServerWindowTest : public ::testing::Test {
 protected:
  // Runs the body in a private network with the display, the window's folders and the demo's
  // resources set up.
  void InPrivateNetwork(const std::function<void(ZqPrivateNetwork&)>& body) {
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
      ZqXvfbDisplay display(1920, 1200);
      ASSERT_TRUE(display.Started()) << display.Reason();
      mDisplay = display.Display();
      ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
      demo_beamforming_configurations::Restore();
      ::setenv("DISPLAY", mDisplay.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      // The hand-over of a second start goes to a socket of the test's own.
      fs::create_directories(mFolders.Path() / "runtime");
      fs::permissions(mFolders.Path() / "runtime", fs::perms::owner_all);
      ::setenv("XDG_RUNTIME_DIR", (mFolders.Path() / "runtime").c_str(), 1);
      body(network);
    });
    if (skipped) GTEST_SKIP() << *skipped;
  }

  // Runs the program's product with its window; the body runs inside its event loop.
  void RunWindow(SimulatorOptions simulator, const std::function<void()>& body) {
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                              [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
    const ZqImageUtil::ScopedImageFolder images{fs::path(ZQ_APP_DATA_DIR) / "images"};
    auto module = std::make_unique<NotingMainModule>(simulator, fs::path(ZQ_APP_DATA_DIR));
    NotingMainModule* main = module.get();
    bool ran = false;
    CheckedProduct product(*main, [&] {
      ran = true;
      mEngine = main->engine;
      body();
      mEngine = nullptr;
    });
    const char* argv[] = {"Velmark-Ruvodezu-Camera", nullptr};
    EXPECT_EQ(product.Main(1, argv, std::move(module)), 0);
    EXPECT_TRUE(ran) << "the body ran once the application had started";
  }

  // The window's recording folder, where its downloads go: its desktop's "Recordings".
  virtual fs::path WindowRecordings() const { return mFolders.Path() / "desktop" / "Recordings"; }

  static ZQLCocoaApplication& Application() { return *ZQLCocoaApplication::mainZqlApp(); }
  static ZQLSourceBrowserPane& Pane() { return *Application().sourceBrowserPane(); }
  static std::shared_ptr<ZQLSourceBrowserViewController> Browser() {
    return std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(
        Application().productController()->sourceController);
  }
  std::shared_ptr<Session> WindowSession() const { return FindModule<RuvodezuCameraModule>(*mEngine)->GetSession(); }

  // Lets the window run until the condition holds.
  static bool Settles(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(90)) {
    return ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return condition();
        },
        timeout);
  }

  template <typename Widget>
  static Widget* Visible(const char* name = nullptr) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* found = qobject_cast<Widget*>(window);
      if (found != nullptr && name != nullptr && found->objectName() != name) found = nullptr;
      if (found == nullptr) found = name != nullptr ? window->findChild<Widget*>(name) : window->findChild<Widget*>();
      if (found != nullptr && found->isVisible()) return found;
    }
    return nullptr;
  }

  // The visible windows and their messages, for a failure's text.
  static std::string VisibleWindows() {
    std::string text;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      text += "[" + window->objectName().toStdString() + " '" + window->windowTitle().toStdString() + "'";
      if (auto* box = qobject_cast<QMessageBox*>(window)) {
        text += ": " + box->text().toStdString() + " / " + box->informativeText().toStdString();
      }
      text += "] ";
    }
    return text;
  }

  // The lines the window has logged since the test began.
  std::string WindowLog() const {
    std::lock_guard<std::mutex> lock(mLog->mutex);
    return mLog->text;
  }

  // The strip's tab of the server of that name (its tool tip), or null.
  static QWidget* ServerTab(const std::string& name) {
    QWidget* strip = Application().sourceBrowserPane()->window()->findChild<QWidget*>("serverContainerView");
    if (strip == nullptr) return nullptr;
    for (QWidget* view : strip->findChildren<QWidget*>()) {
      if (view->objectName().startsWith("serverView") && view->toolTip().toStdString() == name && view->isVisible()) {
        return view;
      }
    }
    return nullptr;
  }

  // A click at the widget's middle (or a point of it); returns once the window has taken it.
  // A popup outside the widget (a task's announcement) would take the click to close itself:
  // it is waited out first.
  void Click(QWidget& widget, std::optional<QPoint> point = std::nullopt) {
    ASSERT_TRUE(Settles([&] {
      QWidget* popup = QApplication::activePopupWidget();
      return popup == nullptr || popup == &widget || popup->isAncestorOf(&widget);
    })) << "the popup over the window closes";
    const QPoint at = widget.mapToGlobal(point ? *point : widget.rect().center());
    ASSERT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(at))
        << widget.objectName().toStdString() << " lies off the screen at " << at.x() << ", " << at.y();
    xdotool_pointer::XdotoolPointer pointer(mDisplay);
    pointer.MoveTo(at);
    pointer.Click(at);
  }
  // Runs xdotool on the display (typing, keys).
  void Xdotool(const std::string& arguments) {
    const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + mDisplay + " xdotool " + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }
  // Types a whole path into a file panel's name field, once the panel has the keyboard, and
  // accepts it with Return.
  void TypeIntoPanel(QFileDialog& panel, const std::string& path) {
    window_steps::TypeIntoPanel(mDisplay, panel, path);
  }

  // The listed model of the file browser whose path ends so (groups searched too), or null.
  static std::shared_ptr<ZQLFileModel> Listed(const std::string& ending) {
    const auto matches = [&](const std::shared_ptr<ZQLFileModel>& model) {
      const std::string path = model ? model->path() : "";
      return path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0;
    };
    for (const auto& model : Browser()->files()) {
      if (matches(model)) return model;
      if (model && model->type() == 7) {
        for (const auto& part : model->submodels()) {
          if (matches(part)) return part;
        }
      }
    }
    return nullptr;
  }
  // The row of the file browser that shows the model (or the group holding it); -1 when none.
  static int RowOf(const std::shared_ptr<ZQLFileModel>& wanted) {
    ZQLFileListModel* list = Pane().fileBrowserView()->fileListModel();
    for (int row = 0; row < list->rowCount(); ++row) {
      const auto model = list->modelAt(row);
      if (model == wanted) return row;
      if (model && model->type() == 7) {
        for (const auto& part : model->submodels()) {
          if (part == wanted) return row;
        }
      }
    }
    return -1;
  }

  TaskManager& Tasks() const { return *FindModule<TaskManager>(*mEngine); }
  // Waits until the download task of the file has ended: "Done" once the file is there, the task
  // has left the list and the window has said where the file went (its notice is closed with
  // its button), else the failed task's message.
  std::string WaitForDownload(const fs::path& output) {
    const std::string name = "Downloading: " + output.filename().string();
    std::string message;
    // The task list announces each new task for a while, over the window's lower left.
    const auto announcing = [] {
      ZQLTaskManagerController* bar = Application().taskManagerController();
      return QApplication::activePopupWidget() != nullptr || (bar != nullptr && bar->addedTaskPopoverShown());
    };
    bool announced = false;
    const bool ended = Settles(
        [&] {
          announced = announced || announcing();
          for (const auto& task : Tasks().GetActiveTasks()) {
            if (task->GetLocalizedName() != name) continue;
            if (task->GetTaskState() != TaskManager::ManagedTask::kTaskStateFailed) return false;
            message = task->GetProgressMessage();
            return true;
          }
          if (!fs::exists(output)) return false;
          message = "Done";
          return true;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(ended) << name << " ended";
    // The announcement takes the next click while it shows: it is waited out.
    Settles(
        [&] {
          const bool shown = announcing();
          announced = announced || shown;
          return announced && !shown;
        },
        std::chrono::seconds(10));
    if (message == "Done") {
      QMessageBox* notice = nullptr;
      EXPECT_TRUE(Settles([&] { return (notice = Visible<QMessageBox>("downloadDoneNotice")) != nullptr; }))
          << "the finished download of " << output << " is said; " << VisibleWindows();
      if (notice != nullptr) {
        EXPECT_EQ(notice->text().toStdString(), "Download done");
        EXPECT_NE(notice->informativeText().toStdString().find(output.string()), std::string::npos)
            << notice->informativeText().toStdString();
        Click(*notice->buttons().front());
        EXPECT_TRUE(Settles([] { return Visible<QMessageBox>("downloadDoneNotice") == nullptr; }));
      }
    }
    return message;
  }
  // Selects the listed model's row with a click until the preview shows it and `ready` holds.
  void SelectInTheList(const std::shared_ptr<ZQLFileModel>& model, const std::function<bool()>& ready) {
    ZQLFileBrowserView* view = Pane().fileBrowserView();
    const auto offered = [&] {
      const int row = RowOf(model);
      const auto shown = row >= 0 ? view->fileListModel()->modelAt(row) : nullptr;
      const auto& selected = Pane().previewController()->selectedItems();
      return ready() && shown && std::find(selected.begin(), selected.end(), shown) != selected.end();
    };
    // A relisting that replaces the rows under the click (the local index taking the last
    // download) drops its selection: the user clicks again.
    for (int attempt = 0; attempt < 3 && !offered(); ++attempt) {
      const int row = RowOf(model);
      ASSERT_GE(row, 0) << model->path() << " is listed";
      view->scrollTo(view->fileListModel()->index(row));
      Click(*view->viewport(), view->visualRect(view->fileListModel()->index(row)).center());
      Settles(offered, std::chrono::seconds(5));
    }
    ASSERT_TRUE(offered()) << "the preview shows " << model->path() << "; " << view->selectedRows().size()
                           << " rows and " << Pane().previewController()->selectedItems().size() << " items selected";
  }
  // Selects the listed model's row with a click and presses the preview's download button.
  void DownloadWithThePreview(const std::shared_ptr<ZQLFileModel>& model) {
    QPushButton* download = Pane().previewController()->sourcesView()->controlView()->playButton();
    SelectInTheList(model,
                    [&] { return download->isVisible() && download->isEnabled() && download->text() == "Download"; });
    if (HasFatalFailure()) return;
    ASSERT_EQ(download->text().toStdString(), "Download") << "the preview offers " << model->path();
    // The details make room for the recording's pictures once its attributes have come.
    const auto single = std::dynamic_pointer_cast<ZQLSingleSourceModel>(model);
    if (single && model->isZqlRecording()) {
      ASSERT_TRUE(Settles([&] { return single->loadedSourceAttributes() != nullptr; }))
          << "the preview shows the details of " << model->path();
      for (int i = 0; i < 20; ++i) QApplication::processEvents();
    }
    Click(*download);
    const std::string name = "Downloading: " + fs::path(model->path()).filename().string();
    ASSERT_TRUE(Settles(
        [&] {
          // A small download may have ended already.
          const auto tasks = Tasks().GetActiveTasks();
          return fs::exists(WindowRecordings() / fs::path(model->path()).filename()) ||
                 std::any_of(tasks.begin(), tasks.end(),
                             [&](const auto& task) { return task->GetLocalizedName() == name; });
        },
        std::chrono::seconds(10)))
        << "the download of " << model->path() << " starts; " << VisibleWindows();
  }
  // The host's answer to a storage command sent over the window's connection to it.
  static ZqKeyValueList AskTheHost(const std::shared_ptr<ZqServerConnection>& connection, const std::string& command,
                                   const ZqKeyValueList& body) {
    auto answer = std::make_shared<std::promise<ZqKeyValueList>>();
    std::future<ZqKeyValueList> answered = answer->get_future();
    connection->SendWebSocketCommand("com.brellix.storage.StorageModule", command, body,
                                     [answer](const ZqKeyValueList& reply) { answer->set_value(reply); });
    EXPECT_TRUE(Settles([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        << command;
    return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answered.get() : ZqKeyValueList();
  }

  // The file names of the host's "ListFiles" and "ListExports".
  static std::vector<std::string> HostListing(const std::shared_ptr<ZqServerConnection>& connection) {
    std::vector<std::string> names;
    for (const auto& [command, key] : {std::pair<const char*, const char*>{"ListFiles", "files"},
                                       std::pair<const char*, const char*>{"ListExports", "exportedfiles"}}) {
      const ZqKeyValueList reply = AskTheHost(connection, command, ZqKeyValueList{{"drive", "*"}});
      if (!reply.HasKey(key)) {
        ADD_FAILURE() << command << " answered without " << key;
        continue;
      }
      for (const ZqValue& entry : reply.Get(key).GetValueList()) {
        names.push_back(fs::path(entry.GetKeyValueList().Get("filename").GetString()).filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Hands the link to the running program as a second start does.
  static void HandOver(const std::string& link) {
    auto handed = std::async(std::launch::async, [link] {
      return ZQLFileHandover::HandOver({link}, ZQLFileHandover::DefaultServerName(), 10000);
    });
    EXPECT_TRUE(Settles([&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(handed.get()) << link;
  }

  // The first message box with that title (as its text or its window's title), answered with its
  // first button; its texts go to `said` ("<text> / <informative text>").
  void AnswerMessage(const std::string& title, std::vector<std::string>& said) {
    WhenShown(
        [title] {
          QMessageBox* box = Visible<QMessageBox>();
          return box != nullptr && !box->buttons().empty() &&
                 (box->text().toStdString() == title || box->windowTitle().toStdString() == title);
        },
        [this, &said] {
          QMessageBox* box = Visible<QMessageBox>();
          said.push_back(box->text().toStdString() + " / " + box->informativeText().toStdString());
          Click(*box->buttons().front());
        });
  }
  // The preview's Delete for the model: the question asked, answered with "Delete".
  std::string DeleteWithThePreview(const std::shared_ptr<ZQLFileModel>& model) {
    QPushButton* remove = Pane().previewController()->sourcesView()->controlView()->deleteButton();
    SelectInTheList(model, [&] { return remove->isVisible() && remove->isEnabled(); });
    // The details make room for the recording's times and pictures once its attributes have come,
    // which moves the buttons.
    const auto single = std::dynamic_pointer_cast<ZQLSingleSourceModel>(model);
    if (single && model->isZqlRecording()) {
      EXPECT_TRUE(Settles([&] { return single->loadedSourceAttributes() != nullptr; })) << model->path();
      for (int i = 0; i < 20; ++i) QApplication::processEvents();
    }
    std::vector<std::string> asked;
    WhenShown([] { return Visible<QMessageBox>() != nullptr && !Visible<QMessageBox>()->buttons().empty(); },
              [&] {
                QMessageBox* question = Visible<QMessageBox>();
                asked.push_back(question->text().toStdString());
                for (QAbstractButton* button : question->buttons()) {
                  if (button->text() == "Delete") Click(*button);
                }
              });
    Click(*remove);
    EXPECT_TRUE(Settles([&] { return !asked.empty(); })) << VisibleWindows();
    return asked.empty() ? std::string() : asked.front();
  }

  struct Log {
    std::mutex mutex;
    std::string text;
  };
  // Shared with the logger, which may still be called while the fixture goes.
  std::shared_ptr<Log> mLog = [] {
    auto log = std::make_shared<Log>();
    SetCustomLogger([log](ZqPrintLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->text += line + "\n";
    });
    return log;
  }();
  ~RecordingServerWindowTest() override { SetCustomLogger({}); }

  ZqScopedXdgFolders mFolders;
  std::string mDisplay;
  ZqEngine* mEngine = nullptr;
};

}  // namespace recording_server_window
