/*
 * Runs the connected-arrays panel with its real web page on a private X display, against a
 * simulated array. Shared() makes the display and the application once, and each test that needs a
 * session builds a Panel on top of them. Page, bridge and window deletion finish through the Qt
 * event loop, so the tests wait with SpinUntil and read the page's state by running scripts
 * through Evaluate. A test looks at the set-up result first, because a Panel whose set-up failed
 * has no view.
 */
#include <shell/connectedarrays/ZQLConnectedArraysView.h>

#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/webview/ZQLSourceGroupingWindow.h>
#include <shell/webview/ZQLWebViewConnector.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include "session/HeadlessDemoSession.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqXvfbDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zqlconnected_arrays_view_test {

namespace fs = std::filesystem;

namespace {

// One X server and one QApplication for the program, made before any web engine object.
struct WebApplication {
  std::unique_ptr<ZqXvfbDisplay> display;
  std::unique_ptr<QApplication> application;
  // Empty when the application was made; otherwise it says why the display did not start, and
  // application is null.
  std::string reason;
};

// Callers check reason before they make a widget. The object is never deleted, so the application
// and the display are not torn down during static destruction.
WebApplication& Shared() {
  static WebApplication* shared = [] {
    auto* made = new WebApplication;
    made->display = std::make_unique<ZqXvfbDisplay>(1280, 800, true);
    if (!made->display->Started()) {
      made->reason = made->display->Reason();
      return made;
    }
    ::setenv("DISPLAY", made->display->Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The engine's sandbox cannot start as root.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    // Qt WebEngine takes custom URL schemes only before the application object exists, so this
    // cannot move below the QApplication. The same holds for the attribute that follows and for
    // the environment variables that choose the platform.
    ZQLWebViewConnector::RegisterScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of this lambda.
    static int argc = 1;
    static char name[] = "connected-arrays-test";
    static char* argv[] = {name, nullptr};
    made->application = std::make_unique<QApplication>(argc, argv);
    return made;
  }();
  return *shared;
}

// Tests the condition before handling events, so one that already holds returns at once. The guard
// is looked at only between two calls of the condition: with a guard of 30000 ms and a condition
// that itself waits up to 20000 ms, the whole wait can last about 50 seconds.
template <typename Condition>
bool SpinUntil(Condition condition, int guardMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > guardMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The script's value as text, once the page has answered.
std::optional<std::string> Evaluate(QWebEnginePage* page, const QString& script) {
  // An answer after the wait gave up goes to a value that outlives the wait.
  auto result = std::make_shared<std::optional<std::string>>();
  // runJavaScript returns before the script has run, and the answer arrives through the event
  // loop. A script with no value gives an empty string, which still counts as an answer; nullopt
  // means that none came within 20 seconds.
  page->runJavaScript(script, [result](const QVariant& value) { *result = value.toString().toStdString(); });
  if (!SpinUntil([&] { return result->has_value(); }, 20000)) return std::nullopt;
  return *result;
}

// The panel in a shown window over the demo's simulated array.
struct Panel {
  // Declared before window and so destroyed after it: the widgets go while the session they were
  // given still exists.
  session_test::HeadlessDemoSession demo;
  ZqSetUp setUp = ZqSetUp::Done();
  std::unique_ptr<QWidget> window;
  // Owned by window through the Qt parent.
  ZQLPlaceholderView* container = nullptr;
  QPointer<ZQLConnectedArraysView> view;

  // Returns early when there is no display or the demo does not open. window, container and view
  // are then null, and setUp carries the reason.
  Panel() {
    if (!Shared().reason.empty()) {
      setUp = ZqSetUp::NotProvided("no X server of the test's own: " + Shared().reason);
      return;
    }
    setUp = demo.Open();
    if (!setUp.IsDone()) return;
    window = std::make_unique<QWidget>();
    window->resize(400, 260);
    container = new ZQLPlaceholderView(window.get());
    container->resize(400, 204);
    view = new ZQLConnectedArraysView();
    view->setWebComponentsFolder(ZQ_WEB_COMPONENTS_DIR);
    view->embedIn(container);
    window->show();
  }
  // Builds a shared_ptr with an empty owner, so it points at the demo's session without ever
  // deleting it. It is valid only as long as this Panel lives.
  std::shared_ptr<Session> session() { return std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session); }
  // For use after setSession, since it goes through the view's connector.
  QWebEnginePage* page() const { return view->connector()->webView()->page(); }
  // Reads the serial from the live source directly, which gives the page's text something
  // independent to be compared with. at() throws if no source or group is there.
  std::string serial() const {
    return demo.live->GetSyncedSources()
        .at(0)
        .source->GetSortedArrayInputStreamGroups()
        .at(0)
        ->GetInputStreamGroupAttributes()
        .Get("ArraySerial")
        .GetString();
  }
};

TEST(ZQLConnectedArraysViewTest, PageLiesInItsFolderBelowTheComponentsRoot) {
  const fs::path folder = ZQ_WEB_COMPONENTS_DIR;
  const fs::path page = ZQLConnectedArraysView::pagePath(folder);
  EXPECT_EQ(page, folder / "arraygroupview" / "native-main.html");
  EXPECT_EQ(ZQLConnectedArraysView::rootOf(page), folder);
  EXPECT_TRUE(fs::exists(page));
  EXPECT_TRUE(fs::exists(folder / "arraygroupview" / "arraygroupview.js"));
}

TEST(ZQLConnectedArraysViewTest, ShowsTheSimulatedArrayThroughTheBridgeAndIdentifiesIt) {
  Panel panel;
  ZQ_REQUIRE_SET_UP(panel.setUp);
  EXPECT_EQ(panel.container->view(), panel.view.data());
  panel.view->setSession(panel.session(), panel.demo.engine.get());
  ASSERT_NE(panel.view->connector(), nullptr);
  EXPECT_EQ(panel.view->arrayWebViewPlaceholder()->view(), panel.view->connector()->webView());
  EXPECT_EQ(panel.view->webUiRoot(), fs::path(ZQ_WEB_COMPONENTS_DIR));
  ASSERT_TRUE(SpinUntil([&] { return panel.view->connector()->handshakeReceived(); }));
  EXPECT_EQ(panel.page()->url().toString().toStdString(), "myhandler-webview://app/arraygroupview/native-main.html");

  // The live resource's connected sources reach the page: one group with the array's serial.
  const std::string serial = panel.serial();
  ASSERT_FALSE(serial.empty());
  std::optional<std::string> shown;
  // The list can fill some time after the handshake, so the query is repeated. No answer and an
  // empty list both mean "not yet". Two arrays would read as "A,B" and fail the comparison with
  // the single serial.
  ASSERT_TRUE(SpinUntil(
      [&] {
        shown = Evaluate(panel.page(),
                         "Array.from(document.querySelectorAll('.group .array')).map(e => e.dataset.serial).join(',')");
        return shown && !shown->empty();
      },
      30000));
  EXPECT_EQ(*shown, serial);
  EXPECT_EQ(Evaluate(panel.page(), "String(zqArrayGroupView.status)"), std::optional<std::string>(""));
  EXPECT_EQ(Evaluate(panel.page(), "String(document.getElementById('identify').disabled)"),
            std::optional<std::string>("false"));

  // Identify asks the live resource for the diodes and shows that it is on; a second click stops.
  for (const char* identifying : {"true", "false"}) {
    // Evaluate waits for the 'clicked' answer, so the click has been handled before the state is
    // polled.
    Evaluate(panel.page(), "document.getElementById('identify').click(); 'clicked'");
    EXPECT_TRUE(SpinUntil([&] {
      return Evaluate(panel.page(), "String(zqArrayGroupView.identifying)") == std::optional<std::string>(identifying);
    }));
    EXPECT_EQ(Evaluate(panel.page(), "String(zqArrayGroupView.status)"), std::optional<std::string>(""));
  }
  EXPECT_EQ(panel.view->connector()->refusedRequests(), 0);
}

TEST(ZQLConnectedArraysViewTest, ASecondSessionMakesANewBridgeAndReloadsThePage) {
  Panel panel;
  ZQ_REQUIRE_SET_UP(panel.setUp);
  panel.view->setSession(panel.session(), panel.demo.engine.get());
  ASSERT_TRUE(SpinUntil([&] { return panel.view->connector()->handshakeReceived(); }));
  // Turns null when the web view is destroyed, which shows that the old bridge is really gone and
  // not merely replaced.
  const QPointer<QWebEngineView> first = panel.view->connector()->webView();
  panel.view->setSession(panel.session(), panel.demo.engine.get());
  // The first bridge's view went with it; the new one shakes hands again.
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(panel.view->connector()->webView(), nullptr);
  EXPECT_FALSE(panel.view->connector()->handshakeReceived());
  EXPECT_EQ(panel.view->arrayWebViewPlaceholder()->view(), panel.view->connector()->webView());
  EXPECT_TRUE(SpinUntil([&] { return panel.view->connector()->handshakeReceived(); }));
}

TEST(ZQLConnectedArraysViewTest, RelayedSourcesHideTheConfigureButton) {
  // This test has no Panel, so it asks for the shared application itself before making a widget.
  ZQ_REQUIRE_PROVIDED(Shared().reason.empty(), "no X server of the test's own: " + Shared().reason);
  ZQLConnectedArraysView view;
  // isVisible() is true only when the ancestors are shown too, so the view must be shown for the
  // button's state to be seen.
  view.show();
  struct Case {
    bool relayed;
    bool visible;
  };
  // Going from true to false and back checks that the button can return and can be hidden again.
  for (const Case& step : {Case{true, false}, Case{false, true}, Case{true, false}}) {
    view.setIsRelayed(step.relayed);
    EXPECT_EQ(view.configureButton()->isVisible(), step.visible) << step.relayed;
  }
}

TEST(ZQLConnectedArraysViewTest, ConfigureOpensOneSourceGroupingSheetAndReleasesItWhenItCloses) {
  Panel panel;
  ZQ_REQUIRE_SET_UP(panel.setUp);
  panel.view->setSession(panel.session(), panel.demo.engine.get());
  // The button's click opens the sheet on the main window.
  panel.view->configureButton()->setSelectedSegment(0);
  // The selection and the signal together stand for a user's click. The -1 expected below shows
  // that handling it cleared the selection, so that the same segment can be chosen again.
  emit panel.view->configureButton()->selectionChanged(panel.view->configureButton());
  const QPointer<ZQLSourceGroupingWindow> first = panel.view->sourceGroupingWindow();
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(panel.view->configureButton()->selectedSegment(), -1);
  EXPECT_EQ(first->parentWidget(), panel.window.get());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(SpinUntil([&] { return first->connector()->handshakeReceived(); }));

  // The page's "Done" closes it and the panel lets it go.
  first->connector()->webView()->page()->runJavaScript("document.getElementById('done').click();");
  // Waits for the window's destruction, since a sheet that was only hidden would leave the pointer
  // set.
  ASSERT_TRUE(SpinUntil([&] { return first.isNull(); }));
  EXPECT_EQ(panel.view->sourceGroupingWindow(), nullptr);

  // Opens a sheet without the button, after the first one was released, and closes it by reject()
  // instead of through the page.
  panel.view->configureArrayGroups();
  ASSERT_NE(panel.view->sourceGroupingWindow(), nullptr);
  EXPECT_TRUE(panel.view->sourceGroupingWindow()->isVisible());
  panel.view->sourceGroupingWindow()->reject();
  EXPECT_TRUE(SpinUntil([&] { return panel.view->sourceGroupingWindow() == nullptr; }));
}

}  // namespace

}  // namespace zqlconnected_arrays_view_test
