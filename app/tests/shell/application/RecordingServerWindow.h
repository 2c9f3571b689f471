#pragma once

// The program started as ./run starts it, with its window on an Xvfb display of the test's own,
// and zq-api-host as a recording server (--recording-server) for it: the pieces of the window
// tests of recording servers. Each helper runs on the window's main thread unless it says
// otherwise.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/application/ZQLCocoaApplication.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLServerViews.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/module/SimulatorOptions.h>

#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/signal/ZqScopedConnection.h>

#include "RecordingServerProgram.h"
#include "WindowSteps.h"
#include "XdotoolPointer.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace recording_server_window {

namespace fs = std::filesystem;

inline const std::string kHost = ZQ_API_HOST_PATH;

// A camera recording of one motion-JPEG frame of four coloured quarters whose colours follow
// `index`: the host's archive makes the recording's thumbnail from that frame.
inline void WriteClip(const fs::path& path, int index) {
  constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
  static constexpr std::array<std::array<uint8_t, 3>, 6> kColours = {
      {{210, 40, 40}, {40, 190, 60}, {40, 60, 210}, {220, 210, 40}, {40, 200, 210}, {200, 50, 200}}};
  fs::create_directories(path.parent_path());
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("ExternalVideoFeed")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0},
                             ZqKeyValueList{{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}});
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{kWidth, kHeight}, 3, kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int quarter = (y < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1);
      const auto& colour = kColours[static_cast<size_t>(index + quarter) % kColours.size()];
      std::copy(colour.begin(), colour.end(), image->Data() + (y * kWidth + x) * 3);
    }
  }
  // Two frames a second apart: the recording lasts a second.
  for (int frame = 0; frame < 2; ++frame) {
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0},
                        ZqTimestamp(kStartNs + index * 10'000'000'000LL + frame * 1'000'000'000LL)},
        JpegCodec::EncodeRawToJpeg(image, 0.9f)}));
  }
  writer.Close();
}

// A program of the test on the array side of its private network, started from a thread of
// its own that stays there (the program dies with the thread that started it); its standard
// output is read with ReadLine, its standard error goes to the log file.
class ArraySideProcess {
 public:
  ArraySideProcess(const ZqPrivateNetwork& network, std::vector<std::string> command, fs::path log)
      : mLog(std::move(log)) {
    std::promise<void> started;
    mThread = std::thread([&, command = std::move(command)] {
      network.EnterArraySide();
      try {
        mProcess = std::make_unique<zqtest::TestProcess>(command, mLog, true);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      started.set_value();
      std::unique_lock<std::mutex> lock(mMutex);
      mWake.wait(lock, [this] { return mEnd; });
      mProcess.reset();
    });
    started.get_future().wait();
  }
  ~ArraySideProcess() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEnd = true;
    }
    mWake.notify_all();
    mThread.join();
  }

  bool Started() const { return mProcess != nullptr; }
  // The next line of its standard output that begins with the text; empty when none came.
  std::string WaitForLine(const std::string& beginning, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::string line;
    do {
      line = mProcess->ReadLine(timeout);
    } while (!line.empty() && line.rfind(beginning, 0) != 0);
    return line;
  }
  // Freezes it as a machine that hangs would be; its connections stay.
  void Freeze() { ::kill(mProcess->Pid(), SIGSTOP); }
  // Ends it at once, as a pulled plug would.
  void Kill() { mProcess->Kill(); }
  void Stop() { mProcess->Stop(); }
  const fs::path& Log() const { return mLog; }
  // The lines of its log that contain the text.
  int CountInLog(const std::string& text) const {
    return std::stoi(
        zqtest::RunForOutput("grep -c -F -e " + zqtest::Quoted(text) + " " + zqtest::Quoted(mLog.string()) + " || true")
            .output);
  }

 private:
  fs::path mLog;
  std::unique_ptr<zqtest::TestProcess> mProcess;
  std::thread mThread;
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mEnd = false;
};

// Runs the program without its simulated array (the arrays it shows are the servers'); the
// body gets its engine and application object. False when the body did not run.
inline bool RunProgram(const std::function<void(ZqEngine&, ZQLCocoaApplication&)>& body) {
  auto module = std::make_unique<NotingMainModule>(SimulatorOptions{false, {}}, fs::path(ZQ_APP_DATA_DIR));
  NotingMainModule* main = module.get();
  bool ran = false;
  CheckedProduct product(*main, [&] {
    ran = true;
    auto* application = dynamic_cast<ZQLCocoaApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    body(*main->engine, *application);
  });
  const char* argv[] = {"Velmark-Ruvodezu-Camera", nullptr};
  EXPECT_EQ(product.Main(1, argv, std::move(module)), 0);
  return ran;
}

inline std::shared_ptr<ZQLSourceBrowserViewController> Browser(ZQLCocoaApplication& application) {
  const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
  return root ? std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController) : nullptr;
}

template <typename Widget>
Widget* Visible(const char* name = nullptr) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* found = qobject_cast<Widget*>(window);
    if (found != nullptr && name != nullptr && found->objectName() != name) found = nullptr;
    if (found == nullptr) found = name != nullptr ? window->findChild<Widget*>(name) : window->findChild<Widget*>();
    if (found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

// Lets the window run until the condition holds.
inline bool Settles(const std::function<bool()>& condition, std::chrono::seconds guard = std::chrono::seconds(60)) {
  return ZqWaitUntil(
      [&] {
        QApplication::processEvents();
        return condition();
      },
      guard);
}

using window_steps::WhenShown;

// The next message box the window shows: its texts go to `said` ("<text> / <informative
// text>"), and its first button is clicked.
inline void AnswerNextMessage(const std::string& display, std::vector<std::string>& said) {
  WhenShown([] { return Visible<QMessageBox>() != nullptr && !Visible<QMessageBox>()->buttons().empty(); },
            [display, &said] {
              QMessageBox* box = Visible<QMessageBox>();
              said.push_back(box->text().toStdString() + " / " + box->informativeText().toStdString());
              QAbstractButton* button = box->buttons().front();
              xdotool_pointer::XdotoolPointer(display).Click(button->mapToGlobal(button->rect().center()));
            });
}

// The screen's pixels under a widget's rectangle, as `import` takes them, in a PNG file.
inline bool Import(const std::string& display, const QWidget& widget, const QRect& rect, const fs::path& file) {
  const QPoint at = widget.mapToGlobal(rect.topLeft());
  const zqtest::CommandResult result =
      zqtest::Run("DISPLAY=" + display + " import -window root -crop " + std::to_string(rect.width()) + "x" +
                  std::to_string(rect.height()) + "+" + std::to_string(at.x()) + "+" + std::to_string(at.y()) +
                  " +repage " + zqtest::Quoted(file.string()));
  return result.exitCode == 0;
}

// compare's share of pixels of two pictures of one size that differ by more than `fuzz` percent;
// 1 when compare cannot tell.
inline double DifferingShare(const fs::path& a, const fs::path& b, int fuzz) {
  const zqtest::CommandResult result =
      zqtest::Run("compare -metric AE -fuzz " + std::to_string(fuzz) + "% " + zqtest::Quoted(a.string()) + " " +
                  zqtest::Quoted(b.string()) + " null: 2>&1");
  const QImage picture(QString::fromStdString(a.string()));
  if (picture.isNull() || picture.width() * picture.height() == 0) return 1.0;
  try {
    return std::stod(result.output) / (picture.width() * picture.height());
  } catch (const std::exception&) {
    return 1.0;
  }
}

}  // namespace recording_server_window
