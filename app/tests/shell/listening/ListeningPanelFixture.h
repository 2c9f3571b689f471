#pragma once

// The listening panel over the real signal path of a session on the simulated array: the audio
// stack with its beam list bound to a session whose signal-path resource plays the listening
// rig's array, on Qt's offscreen platform with the application's event loop as the main queue.
#include "session/SessionTestSupport.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLBeamformerController.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <core/listening/beam/ZqBeam.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace listening_test {

// The real-window test runs this program again with ZQ_LISTENING_REAL_WINDOW=1 on an Xvfb of its own.
inline bool InRealWindow() {
  const char* value = std::getenv("ZQ_LISTENING_REAL_WINDOW");
  return value != nullptr && std::string(value) == "1";
}

inline QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", InRealWindow() ? "xcb" : "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "listening-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Tasks of other threads become queued calls on the application.
class QtMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(&Application(), std::move(task), Qt::QueuedConnection);
  }
};

constexpr const char* kLive = "com.brellix.session.LiveSessionResource";

class ListeningPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    resource = std::make_shared<SignalPathSessionResource>(&rig.engine);
    live = std::make_shared<session_test::FakeSelectableSource>(kLive, rig.fixture.rig.synchronizer);
    resource->AddResource(live);
    session->AddSessionResource(resource);
    stack->awakeFromNib();
    list = stack->beamformerListController();
    list->setSession(session, &rig.engine);
    stack->setSession(session, &rig.engine);
    subscriber = stack->connectToBeamSelectedChanged([this](std::shared_ptr<ZqBeam> beam) {
      selections.push_back(beam);
      if (onSelection) onSelection(beam);
    });
  }
  void TearDown() override {
    subscriber = ZqScopedConnection();
    list->clearSession();
    stack->clearSession();
    resource->SessionWillTerminate();
    Drain();
  }
  // Plays the rig: the graph comes up with its first beam.
  void SelectRig() {
    resource->HandleCommand("SetResource", ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", "rig"}});
    Drain();
  }
  static void Drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  std::shared_ptr<SignalPath> Path() const { return resource->GetSignalPath(); }
  // The strips in arrival order.
  std::vector<std::shared_ptr<ZQLBeamformerController>> Strips() const {
    std::vector<std::shared_ptr<ZQLBeamformerController>> strips;
    for (const std::string& key : list->beamOrder()) {
      for (const auto& strip : list->beamformerControllers()) {
        if (strip->beam() && strip->beam()->Key() == key) strips.push_back(strip);
      }
    }
    return strips;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& strip : Strips()) names.push_back(strip->beamLabel().toStdString());
    return names;
  }
  void AddBeams(size_t count) {
    while (Path()->BeamCount() < count) {
      list->addNewPressed();
      Drain();
    }
  }

  QtMainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  session_test::SignalPathRig rig;
  std::shared_ptr<SignalPathSessionResource> resource;
  std::shared_ptr<session_test::FakeSelectableSource> live;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLAudioStackController> stack = std::make_shared<ZQLAudioStackController>();
  std::shared_ptr<ZQLBeamformerListController> list;
  ZqScopedConnection subscriber;
  std::vector<std::shared_ptr<ZqBeam>> selections;
  std::function<void(const std::shared_ptr<ZqBeam>&)> onSelection;
};

}  // namespace listening_test
