// The arrays' windows in real windows on an X server without a screen: the test starts an Xvfb of
// its own and runs this program again on it, where the array browser, the live details pane, the
// sample-rate correction sheet and the firmware upgrade sheet are driven with xdotool (and the
// window's close button with the message a window manager sends for it).
#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/arrays/ZQLArrayFirmwareUpgradeController.h>
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include "ArraysTestSupport.h"
#include "modules/arrayconnection/ConnectionTestEngine.h"
#include "modules/arrayconnection/FakeServicedArray.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <core/view/image/ZqImageUtil.h>

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zqlarrays_real_window_test {

namespace {

// Matches the fixture's tests and not the test below, so the child run does not start a child of
// its own. The number of tests it selects has to agree with the count looked for in the child's
// output.
constexpr const char* kChildFilter = "ZQLArraysInRealWindow.*";

TEST(ZQLArraysRealWindowTest, TheArraysWindowsFollowXdotoolInRealWindows) {
  // The child run is marked with ZQ_ARRAYS_REAL_WINDOW=1; this test belongs to the parent only.
  if (arrays_test::InRealWindow()) GTEST_SKIP() << "the windows' own run";
  ZQ_REQUIRE_TOOL("xdotool");
  ZqXvfbDisplay display(1000, 800);
  ZQ_REQUIRE_DISPLAY(display);
  // On Linux this link names the running binary, whatever the working directory or the name it was
  // started by.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + display.Display() + " ZQ_ARRAYS_REAL_WINDOW=1 " +
                                                   zqtest::Quoted(program) + " --gtest_filter=" + kChildFilter);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // An exit code of 0 is also what a run gives when its tests are skipped or none matches the
  // filter. Skipped tests do not count as passed, so the line with 4 proves that they all ran. A
  // test added to the fixture changes this number.
  EXPECT_NE(result.output.find("[  PASSED  ] 4 tests"), std::string::npos) << result.output;
}

// Puts main queue tasks into Qt's event loop. The queued connection makes a task run later on the
// application's thread, even when it is posted from that thread, so it runs only once events are
// processed, as Eventually does.
struct QtQueue : ZQLCocoaDispatch::MainQueue {
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

template <typename Condition>
bool Eventually(Condition condition) {
  // No event loop runs in these tests, so each round handles the pending events before it looks at
  // the condition. The condition runs on the test's thread and may therefore touch widgets.
  return ZqWaitUntil([&] {
    QApplication::processEvents();
    return condition();
  });
}

// Clicks the widget's point (its centre by default) on the screen.
void Click(QWidget& widget, std::optional<QPointF> point = std::nullopt) {
  // The X server gives the click to whatever window is on top at that point, so the widget has to
  // be exposed and uncovered first. The click's effect comes with later events; callers wait for
  // it with Eventually.
  const QPoint global = widget.mapToGlobal(point ? point->toPoint() : widget.rect().center());
  const std::string command =
      "xdotool mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y()) + " click 1";
  const zqtest::CommandResult result = zqtest::Run(command);
  EXPECT_EQ(result.exitCode, 0) << command << ": " << result.output;
}

// What a window manager sends when the user clicks a window's close button: the client message
// WM_PROTOCOLS with WM_DELETE_WINDOW, sent to the window by another X client (python3 over
// libX11). The client waits for the server to have carried out its request before it ends: a
// server that sees a client gone before it read the client's requests drops them unread.
void PressTheCloseButton(QWidget& window, const std::filesystem::path& scriptFolder) {
  const std::filesystem::path script = scriptFolder / "close-window.py";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before python3 reads it. The script declares the pointer and long types because ctypes
  // otherwise takes results for int, which would cut a 64-bit Display pointer. The padding brings
  // Event to the full size of Xlib's XEvent.
  std::ofstream(script) << "import ctypes, sys\n"
                           "x = ctypes.cdll.LoadLibrary('libX11.so.6')\n"
                           "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                           "x.XOpenDisplay.argtypes = [ctypes.c_char_p]\n"
                           "x.XInternAtom.restype = ctypes.c_ulong\n"
                           "x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]\n"
                           "x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,"
                           " ctypes.c_void_p]\n"
                           "x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]\n"
                           "x.XCloseDisplay.argtypes = [ctypes.c_void_p]\n"
                           "class Message(ctypes.Structure):\n"
                           "    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event',"
                           " ctypes.c_int), ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),"
                           " ('message_type', ctypes.c_ulong), ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]\n"
                           "class Event(ctypes.Union):\n"
                           "    _fields_ = [('message', Message), ('pad', ctypes.c_long * 24)]\n"
                           "display = x.XOpenDisplay(None)\n"
                           "if not display: sys.exit('no display')\n"
                           "event = Event()\n"
                           "event.message.type = 33\n"
                           "event.message.window = int(sys.argv[1])\n"
                           "event.message.message_type = x.XInternAtom(display, b'WM_PROTOCOLS', 0)\n"
                           "event.message.format = 32\n"
                           "event.message.data[0] = x.XInternAtom(display, b'WM_DELETE_WINDOW', 0)\n"
                           "if not x.XSendEvent(display, event.message.window, 0, 0, ctypes.byref(event)):"
                           " sys.exit('not sent')\n"
                           "x.XSync(display, 0)\n"
                           "x.XCloseDisplay(display)\n";
  // The message has to go to the top-level window, hence window() before winId(). The script finds
  // the display through the DISPLAY variable that it inherits from this process.
  const zqtest::CommandResult result = zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(script.string()) + " " +
                                                   std::to_string(window.window()->winId()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// The Escape presses and the close requests a window took.
class WindowRequests : public QObject {
 public:
  explicit WindowRequests(QWidget& window) : mWindow(window) { mWindow.installEventFilter(this); }
  ~WindowRequests() override { mWindow.removeEventFilter(this); }
  int escapes = 0;
  int closes = 0;

 protected:
  // Returns false for every event, so the window still handles each one itself. Only the press of
  // Escape is counted, not its release.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &mWindow && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      ++escapes;
    }
    if (watched == &mWindow && event->type() == QEvent::Close) ++closes;
    return false;
  }

 private:
  QWidget& mWindow;
};

// Shows the window and waits until it is active, because keys sent by xdotool go to the window
// with the focus. It waits for the exposure first, since a window that is not yet on the screen
// cannot take the focus. Returns false if either wait runs out.
bool Shown(QWidget& window) {
  window.show();
  if (!Eventually([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); })) return false;
  window.raise();
  window.activateWindow();
  return Eventually([&] { return window.isActiveWindow(); });
}

class ZQLArraysInRealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so an ordinary run of the program
    // opens no windows here.
    if (!arrays_test::InRealWindow())
      GTEST_SKIP() << "runs on the display of ZQLArraysRealWindowTest.TheArraysWindowsFollowXdotoolInRealWindows";
    arrays_test::Application();
    // Without a picture folder the optional stays empty and the image lookup is left as it is.
    if (!arrays_test::Pictures().empty()) images.emplace(arrays_test::Pictures());
  }

  // Declared before the scope that refers to it, so it is destroyed after that scope has ended.
  QtQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue scoped{queue};
  std::optional<ZqImageUtil::ScopedImageFolder> images;
};

TEST_F(ZQLArraysInRealWindow, BrowserArrowsPageThroughGroups) {
  ZQLArrayBrowserView view;
  view.setWindowTitle("Arrays");
  view.setGeometry(60, 60, 400, 300);
  std::vector<std::shared_ptr<FakeStreamGroupSource>> sources;
  for (const char* serial : {"A1", "B1", "C1"}) {
    // Each serial gets a source and a group layer of its own, which gives three pages to go
    // through.
    sources.push_back(arrays_test::SourceOf({{serial}}));
    view.appendGroupLayerForTesting(
        std::make_unique<ZQLArrayGroupLayer>(sources.back()->GetArrayGroup(), sources.back()));
  }
  // The layers were appended directly, so the arrows have to be brought up to date for three
  // groups before the window is shown.
  view.updateArrowLayersVisibily();
  ASSERT_TRUE(Shown(view));
  const auto arrowCentre = [&](bool next) {
    // Widget points run downwards, so y is mirrored at the view's height: in a view 300 high, a
    // frame centred at y 40 is clicked at y 260.
    const QRectF frame = next ? view.nextArrow().frame : view.previousArrow().frame;
    // Layer points run upwards.
    return QPointF(frame.center().x(), view.height() - frame.center().y());
  };
  // An empty frame has no usable centre, and the clicks below would miss without telling why.
  ASSERT_FALSE(view.nextArrow().frame.isEmpty()) << "the arrow pictures were not drawn";
  Click(view, arrowCentre(true));
  // The selection goes from group 0 to 1, to 2 and back to 1. Each step is awaited before the next
  // click, so no click acts on an older selection.
  EXPECT_TRUE(Eventually([&] { return view.selectedGroupLayer() == view.groupLayers()[1].get(); }));
  Click(view, arrowCentre(true));
  EXPECT_TRUE(Eventually([&] { return view.selectedGroupLayer() == view.groupLayers()[2].get(); }));
  // At the last group the next arrow is dimmed and keeps its place.
  EXPECT_EQ(view.nextArrow().opacity, 0.5);
  Click(view, arrowCentre(false));
  EXPECT_TRUE(Eventually([&] { return view.selectedGroupLayer() == view.groupLayers()[1].get(); }));
}

// Manual recordings whose start fails as a missing storage location does.
struct FailingRecordings : ZQLManualRecordings {
  // The exception's text is what the alert has to show as its informative text.
  void StartManualRecording(const std::string&) override { throw std::runtime_error("No recording partition"); }
  void StopManualRecording(const std::string&) override {}
};

TEST_F(ZQLArraysInRealWindow, DetailsRecordButtonShowsTheStartFailureInASheet) {
  auto source = arrays_test::SourceOf({{"A1"}});
  ZQLLiveDetailsController::Services services;
  // Replaces the recording service, so that the click reaches the failing start without any
  // storage being involved.
  services.manualRecordings = [] { return std::make_shared<FailingRecordings>(); };
  services.mainSource = [source] { return source; };
  ZQLLiveDetailsPane pane(services);
  pane.setWindowTitle("Live details");
  pane.setGeometry(60, 60, 420, 360);
  ASSERT_TRUE(Shown(pane));
  Click(*pane.recordControls());
  QMessageBox* alert = nullptr;
  // The alert is opened in answer to the click, so it is searched for again in each round, by
  // object name among the pane's children. Only a visible one counts.
  ASSERT_TRUE(Eventually([&] {
    for (QMessageBox* box : pane.findChildren<QMessageBox*>("alert")) {
      if (box->isVisible()) alert = box;
    }
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->text(), "Storage location problem");
  EXPECT_EQ(alert->informativeText(), "No recording partition");
  EXPECT_EQ(pane.controller()->recordingState(), 2);
  ASSERT_EQ(alert->buttons().size(), 1);
  // The alert is a window of its own; a click before it is exposed would land on whatever lies
  // there.
  Eventually([&] { return alert->windowHandle() != nullptr && alert->windowHandle()->isExposed(); });
  Click(*alert->buttons().at(0));
  // A dismissed alert may be deleted or only hidden. The search comes first, so the pointer is not
  // followed once the pane has no alert left.
  EXPECT_TRUE(Eventually([&] { return pane.findChildren<QMessageBox*>("alert").empty() || !alert->isVisible(); }));
}

TEST_F(ZQLArraysInRealWindow, SampleRateSheetWritesOnClick) {
  ConnectionTestEngine engine;
  FakeArraySettings settings;
  settings.identifier = "array-1";
  FakeServiceSettings service;
  service.productionView = true;
  // The sheet starts from this rate, and the click has to replace it with 44100 Hz.
  service.factorySettings = {{"Samplerate", "16537.5 Hz"}};
  auto array = std::make_shared<FakeServicedArray>(settings, service);
  std::vector<std::shared_ptr<InputStreamGroup>> connections{std::make_shared<ArrayConnection>(array)};
  ArrayFirmwareUpgrader::Discovery discovery;
  discovery.connections = [&] { return connections; };
  auto upgrader = std::make_shared<ArrayFirmwareUpgrader>(std::move(discovery));
  ZQLLiveDetailsPane pane;
  pane.setGeometry(60, 60, 420, 360);
  ASSERT_TRUE(Shown(pane));
  // The group carries the identifier "array-1", the same as the fake array behind the upgrader's
  // connection, so the sheet and the array belong together.
  pane.openSamplerateCorrection(
      std::make_shared<FakeInputStreamGroup>(
          ZqKeyValueList{{"Type", std::string("MicrophoneArray")}, {"ArrayIdentifier", std::string("array-1")}}),
      upgrader);
  ZQLArraySamplerateCorrectorController* sheet = pane.samplerateCorrector();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(Eventually([&] { return sheet->windowHandle() != nullptr && sheet->windowHandle()->isExposed(); }));
  Click(*sheet->okButton());
  // The reboot instructions serve as the sign that the write is done; the written settings are
  // read only after they appear.
  ASSERT_TRUE(Eventually([&] { return !sheet->rebootInstructions()->isHidden(); }));
  EXPECT_EQ(array->writtenSettings, (std::vector<std::map<std::string, std::string>>{{{"Samplerate", "44100 Hz"}}}));
  // With both buttons disabled, the sheet can neither write a second time nor be passed over once
  // the array has been changed.
  EXPECT_FALSE(sheet->okButton()->isEnabled());
  EXPECT_FALSE(sheet->ignoreButton()->isEnabled());
}

// While the upgrade runs, and after it succeeded while the array has not come back, neither
// Escape nor the window's close button ends the sheet: it keeps the upgrade's outcome in view
// until the array no longer needs the upgrade.
TEST_F(ZQLArraysInRealWindow, FirmwareSheetStaysThroughEscapeAndItsCloseButtonWhileItUpgrades) {
  ConnectionTestEngine engine;
  FakeArraySettings settings;
  settings.identifier = "array-1";
  settings.serial = "1001";
  settings.firmwareUpgradeRequired = true;
  auto array = std::make_shared<FakeServicedArray>(settings, FakeServiceSettings{});
  std::promise<void> release;
  // Holds the fake upgrade at a point of the test's choosing: duringUpgrade waits until the
  // promise is fulfilled. The future is shared because the lambda is copied into the callback, and
  // a plain std::future cannot be copied.
  std::shared_future<void> released = release.get_future().share();
  array->duringUpgrade = [released] { released.wait(); };
  std::mutex mutex;
  std::vector<std::shared_ptr<InputStreamGroup>> connections{std::make_shared<ArrayConnection>(array)};
  ArrayFirmwareUpgrader::Discovery discovery;
  // Returns a copy made under the mutex, because the upgrader's work may ask for the connections
  // away from the test's thread while the test changes the list.
  discovery.connections = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return connections;
  };
  auto upgrader = std::make_shared<ArrayFirmwareUpgrader>(std::move(discovery));
  // Fulfils the promise at most once, since a second set_value would throw. The destructor covers
  // an ASSERT that leaves the test early: it lets the waiting upgrade go on before the local
  // upgrader and array are released.
  struct Release {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Release() { (*this)(); }
  } releaseOnce{release};

  QWidget main;
  main.setWindowTitle("Main");
  main.setGeometry(40, 40, 600, 460);
  ASSERT_TRUE(Shown(main));
  // The main window is the parent and owns the sheet, so the test does not delete it.
  auto* sheet = new ZQLArrayFirmwareUpgradeController(&main);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setFirmwareUpgrade(upgrader);
  sheet->open();
  ASSERT_TRUE(Eventually([&] { return sheet->windowHandle() != nullptr && sheet->windowHandle()->isExposed(); }));
  Click(*sheet->upgradeButton());
  // This status shows that the upgrade has started. It cannot finish yet, because the promise is
  // still open.
  ASSERT_TRUE(Eventually([&] { return sheet->messageField()->text() == "Status 1001: Writing"; }))
      << sheet->messageField()->text().toStdString();
  WindowRequests requests(*sheet);
  const ZqTestTempFolder scriptFolder;
  const std::filesystem::path scripts = scriptFolder.Path();
  // Tries Escape and then the close button, and checks that the sheet survives both. Each count is
  // read beforehand and has to rise before the visibility is checked; otherwise the check would
  // pass simply because the request had not arrived. A failed ASSERT in here leaves only the
  // lambda, not the test.
  const auto refusedTwice = [&](const char* when, const QString& message) {
    // The key goes to the focused window, so the sheet is made active again on each call.
    sheet->activateWindow();
    ASSERT_TRUE(Eventually([&] { return sheet->isActiveWindow(); })) << when;
    const int escapes = requests.escapes;
    const zqtest::CommandResult key = zqtest::Run("xdotool key Escape");
    EXPECT_EQ(key.exitCode, 0) << key.output;
    ASSERT_TRUE(Eventually([&] { return requests.escapes > escapes; })) << "the sheet takes Escape " << when;
    EXPECT_TRUE(sheet->isVisible()) << "Escape " << when;
    const int closes = requests.closes;
    PressTheCloseButton(*sheet, scripts);
    ASSERT_TRUE(Eventually([&] { return requests.closes > closes; })) << "the sheet is asked to close " << when;
    EXPECT_TRUE(sheet->isVisible()) << "the close button " << when;
    EXPECT_EQ(sheet->messageField()->text(), message) << when;
  };
  refusedTwice("while it upgrades", "Status 1001: Writing");
  EXPECT_EQ(array->events, (std::vector<std::string>{"upgrade -1.-1.-1"})) << "one upgrade";
  releaseOnce();
  // The poll period leaves 0 once the upgrade is over and the sheet has begun to look for the
  // array's return.
  ASSERT_TRUE(Eventually([&] { return sheet->pollPeriodMs() != 0; }));
  refusedTwice("after the upgrade, while the array is away",
               "Please reboot (turn off and on) the array to close this dialog.");
  // The list is still the same, so neither the refused requests nor the polling started a second
  // upgrade.
  EXPECT_EQ(array->events, (std::vector<std::string>{"upgrade -1.-1.-1"}));
  // The array comes back without the need: the sheet ends itself.
  const QPointer<ZQLArrayFirmwareUpgradeController> kept = sheet;
  {
    // With the list empty, no array needs the upgrade any more. The lock ends with this block,
    // before the wait below: that wait processes events, and a poll on this thread would block for
    // good on a mutex the thread already holds.
    std::lock_guard<std::mutex> lock(mutex);
    connections.clear();
  }
  // The sheet may be deleted or only hidden when it ends, so the null check comes before the call.
  EXPECT_TRUE(Eventually([&] { return kept.isNull() || !kept->isVisible(); }));
}

}  // namespace

}  // namespace zqlarrays_real_window_test
