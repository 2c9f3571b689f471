/*
 * Runs web pages in Qt WebEngine on an X display of the program's own and checks how the native
 * side answers them. The pages work by themselves while the test spins the event loop, until a
 * title, a log line, a flag or a server request shows the expected state or a guard time has
 * passed. Tests that show a page share one application, made on first use and never destroyed. The
 * connector tests use local pages under a custom scheme together with a session; the server
 * configuration tests use tabs, partly filled from a loopback server.
 */
#include <shell/webview/ZQLServerConfigWindows.h>
#include <shell/webview/ZQLSourceGroupingWindow.h>
#include <shell/webview/ZQLWebViewConnector.h>

#include <shell/session/CocoaSession.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include <core/module/CommandHandler.h>
#include <core/session/SessionResource.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqLogCapture.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqXvfbDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqlweb_view_connector_test {

namespace fs = std::filesystem;

namespace {

// One X server and one QApplication for the program, made before any web engine object.
struct WebApplication {
  std::unique_ptr<ZqXvfbDisplay> display;
  std::unique_ptr<QApplication> application;
  // Filled when the display did not start; application then stays null. Tests check one or the
  // other before they make a widget.
  std::string reason;
};

// The first call builds everything and later calls return the same object, even after a failed
// start, so a missing display is not tried again for each test.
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
    // Qt wants custom schemes registered and context sharing switched on before the application
    // object exists, so these two calls must stay above its construction.
    ZQLWebViewConnector::RegisterScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of this lambda.
    static int argc = 1;
    static char name[] = "webview-test";
    static char* argv[] = {name, nullptr};
    made->application = std::make_unique<QApplication>(argc, argv);
    return made;
  }();
  return *shared;
}

// Runs the event loop until the condition holds or the guard time has passed.
template <typename Condition>
bool SpinUntil(Condition condition, int guardMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds succeeds without running
  // any event. A condition that is always false turns the call into a plain wait of guardMs that
  // still handles events.
  while (!condition()) {
    if (timer.elapsed() > guardMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Target for the page's commands: it sends the arguments back under "echo", which shows what
// arrived, and throws on "Fail", which shows how an exception reaches the page.
class EchoResource : public SessionResource {
 public:
  std::string GetId() const override { return "com.brellix.test.EchoResource"; }
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override {
    if (command == "Fail") throw std::runtime_error("failing on purpose");
    return ZqKeyValueList{{"echo", ZqValue(arguments)}};
  }
};

// A web components root with the bridge script and the test page, and a secret beside the root.
struct Components {
  ZqTestTempFolder folder;
  // Members are initialised in the order of declaration, and root and page are each built from the
  // one before, so the three must keep this order.
  fs::path root = folder / "web_components";
  fs::path page = root / "test" / "bridge-test.html";
  Components() {
    fs::create_directories(root / "common");
    fs::create_directories(root / "test");
    fs::copy_file(fs::path(ZQ_WEB_COMPONENTS_DIR) / "common" / "zq-bridge.js", root / "common" / "zq-bridge.js");
    fs::copy_file(fs::path(ZQ_TEST_DATA_DIR) / "webview" / "bridge-test.html", page);
    ZqTestTempFolder::WriteFile(folder / "secret.txt", "secret");
  }
};

}  // namespace

TEST(ZQLWebViewConnectorTest, PageUrlsStayBelowTheRoot) {
  Components components;
  EXPECT_EQ(ZQLWebViewConnector::pageUrl(components.page, components.root),
            "myhandler-webview://app/test/bridge-test.html");
  // The file exists but lies beside the root, and the answer is an empty string and not an
  // address.
  EXPECT_EQ(ZQLWebViewConnector::pageUrl(components.folder / "secret.txt", components.root), "");
  // The message becomes the value of "data" in a JSON object, so each quote inside it gains a
  // backslash.
  EXPECT_EQ(ZQLWebViewConnector::wrapStringInJsonLiteral("1:a.b:{\"x\":\"y\"}"),
            "{\"data\":\"1:a.b:{\\\"x\\\":\\\"y\\\"}\"}");
}

TEST(ZQLWebViewConnectorTest, TestPageShakesHandsAndRoundTripsCommands) {
  // Shared() also creates the QApplication, which must exist before the first widget below.
  ZQ_REQUIRE_PROVIDED(Shared().reason.empty(), "no X server of the test's own: " + Shared().reason);
  Components components;
  auto session = std::make_shared<CocoaSession>(nullptr);
  session->AddSessionResource(std::make_shared<EchoResource>());
  ZqLogCapture log;
  ZQLPlaceholderView container;
  container.setEmbedViewInsteadOfReplaceView(true);
  container.resize(640, 480);
  container.show();
  ZQLWebViewConnector connector;
  int exits = 0;
  connector.setExitCallback([&exits] { ++exits; });
  connector.loadLocalHtml(components.page, components.root, &container);
  // The session is set after the load was asked for, so the handshake checked below is proved for
  // this order.
  connector.setSession(session, nullptr);
  ASSERT_NE(connector.webView(), nullptr);
  EXPECT_EQ(container.view(), connector.webView());

  QWebEnginePage* page = connector.webView()->page();
  // The page collects its results and puts them in its title behind "done:", five characters that
  // mid(5) cuts off. Without that title there is nothing to check, so the test stops here and
  // prints the title it found.
  ASSERT_TRUE(SpinUntil([&] { return page->title().startsWith("done:"); })) << page->title().toStdString();
  const std::string results = page->title().mid(5).toStdString();
  EXPECT_TRUE(connector.handshakeReceived());
  // Results are searched as raw JSON text and not parsed. A JSON reply held inside a string
  // therefore appears with backslashes before its quotes, and the expected parts must contain them
  // too.
  auto has = [&results](const std::string& part) { return results.find(part) != std::string::npos; };
  EXPECT_TRUE(
      has("\"beforeHandshake\":\"com.brellix.webinterface.WebInterfaceModule.StartSessionError Expected "
          "StartSession Command\""))
      << results;
  EXPECT_TRUE(has("\"handshake\":\"com.brellix.webinterface.WebInterfaceModule.StartSessionResponse\"")) << results;
  EXPECT_TRUE(has("\"sessionId\":\"com.brellix.session.CocoaSession\"")) << results;
  EXPECT_TRUE(has("\"hostname\":\"localhost\"")) << results;
  // The text a:b::c comes back whole, although colons also separate the fields of a message.
  EXPECT_TRUE(
      has("\"echo\":\"com.brellix.test.EchoResource.EchoResponse {\\\"echo\\\":{\\\"text\\\":\\\"a:b::c\\\"}}\""))
      << results;
  EXPECT_TRUE(
      has("\"unknown\":\"com.brellix.webinterface.WebInterfaceModule.UnknownCommandError "
          "com.brellix.test.Nobody.Echo\""))
      << results;
  EXPECT_TRUE(has("\"failing\":\"com.brellix.webinterface.WebInterfaceModule.CommandException failing on purpose\""))
      << results;
  EXPECT_TRUE(has("\"ownFile\":\"served\"")) << results;
  EXPECT_TRUE(has("\"escape\":\"refused\"")) << results;
  EXPECT_TRUE(has("\"darkModeDefined\":\"boolean\"")) << results;
  // The log line may come later than the title, so it is waited for and not checked at once.
  EXPECT_TRUE(SpinUntil([&] { return log.Count("refused navigation to http://127.0.0.1:9/") > 0; }, 10000));
  // The engine itself refuses local files to the page, before the bridge is asked.
  EXPECT_TRUE(SpinUntil(
      [&] {
        return log.Count("refused navigation to file:///etc/hostname") +
                   log.Count("load local resource: file:///etc/hostname") >
               0;
      },
      10000));
  // None of the refused navigations may have moved the page from its own address.
  EXPECT_EQ(page->url().toString().toStdString(), "myhandler-webview://app/test/bridge-test.html");

  // The page's close request runs the exit callback.
  page->runJavaScript("zqBridge.close();");
  EXPECT_TRUE(SpinUntil([&] { return exits == 1; }, 20000));
  // A page elsewhere is never shown.
  const size_t refusedBefore = log.Count("refused navigation to file:///etc/hostname");
  page->load(QUrl("file:///etc/hostname"));
  // The same refusal may already be in the log from the page's own attempt, so the count has to
  // grow beyond its earlier value.
  EXPECT_TRUE(
      SpinUntil([&] { return log.Count("refused navigation to file:///etc/hostname") > refusedBefore; }, 10000));
  // Gives a load that was wrongly let through 300 ms to change the address before the next line
  // reads it.
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(page->url().scheme().toStdString(), "myhandler-webview");
  // Neither the refused navigations nor the refused "escape" request add to this count.
  EXPECT_EQ(connector.refusedRequests(), 0);
}

TEST(ZQLWebViewConnectorTest, SourceGroupingPageLiesTwoLevelsBelowTheRoot) {
  const fs::path folder = ZQ_WEB_COMPONENTS_DIR;
  const fs::path page = ZQLSourceGroupingWindow::pagePath(folder);
  EXPECT_EQ(page, folder / "source-grouping" / "native-main.html");
  // Takes off the file name and the source-grouping folder, so it undoes pagePath. Moving the page
  // to another depth means changing both functions together.
  EXPECT_EQ(ZQLSourceGroupingWindow::rootOf(page), folder);
  EXPECT_TRUE(fs::exists(page));
}

TEST(ZQLWebViewConnectorTest, SourceGroupingWindowClosesWhenItsPageAsks) {
  ZQ_REQUIRE_PROVIDED(Shared().reason.empty(), "no X server of the test's own: " + Shared().reason);
  auto session = std::make_shared<CocoaSession>(nullptr);
  QWidget main;
  main.resize(800, 600);
  main.show();
  auto* window = new ZQLSourceGroupingWindow(&main);
  window->setSession(session, nullptr);
  window->open();
  window->loadContent(ZQ_WEB_COMPONENTS_DIR);
  QWebEnginePage* page = window->connector()->webView()->page();
  // The status text is polled only once the page has completed its handshake with the native side.
  ASSERT_TRUE(SpinUntil([&] { return window->connector()->handshakeReceived(); }));
  // Without an engine the discovery's commands find no target; the page says so.
  // The page answers when it can, maybe after this poll gave up: the answer goes to a flag that
  // outlives the poll.
  ASSERT_TRUE(SpinUntil([&] {
    auto shown = std::make_shared<bool>(false);
    page->runJavaScript("document.getElementById('status').textContent",
                        [shown](const QVariant& value) { *shown = value.toString().startsWith("The engine refused"); });
    // runJavaScript returns at once and its callback comes through the event loop, so each poll
    // runs events for 100 ms before it reads the flag. The outer guard time is checked between
    // polls.
    SpinUntil([] { return false; }, 100);
    return *shown;
  }));
  page->runJavaScript("document.getElementById('done').click();");
  // The window is still read after it closed, so closing must hide it and not delete it; the
  // delete follows below.
  EXPECT_TRUE(SpinUntil([&] { return !window->isVisible(); }, 20000));
  delete window;
}

namespace {

// A loopback web server that answers every request with a small page and keeps the request heads.
class PageServer {
 public:
  PageServer() {
    // Port 0 lets the system choose a free port, which is why Base() has to ask the server for its
    // number.
    EXPECT_TRUE(mServer.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&mServer, &QTcpServer::newConnection, [this] {
      // One signal can stand for several waiting connections, so all of them are taken before
      // returning.
      while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray head = socket->readAll();
          heads.push_back(head.toStdString());
          const QByteArray body = "<html><body>page</body></html>";
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          // Closes only after the bytes still waiting have been written, so the answer is not cut
          // short.
          socket->disconnectFromHost();
        });
      }
    });
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(mServer.serverPort()); }
  bool Asked(const std::string& requestLine) const {
    for (const std::string& head : heads) {
      // True only for a match at the very start of the head. Callers end the line with a space, so
      // "GET /settings/network " does not match a request for /settings/network?mode=a.
      if (head.rfind(requestLine, 0) == 0) return true;
    }
    return false;
  }
  std::vector<std::string> heads;

 private:
  // Declared after heads and so destroyed before it, together with the sockets it owns, whose
  // handlers write to heads.
  QTcpServer mServer;
};

}  // namespace

TEST(ZQLServerConfigWindowsTest, PagesShowAsTabsAndLinksGoToTheirTabsOrTheBrowser) {
  WebApplication& shared = Shared();
  ZQ_REQUIRE_PROVIDED(shared.application, "no X server of the test's own: " + shared.reason);
  PageServer server;
  std::vector<std::string> downloads;
  ZQLWebComponents::ServerConfigRequest request;
  request.pages = {{"General", server.Base() + "/settings/general"}, {"Network", server.Base() + "/settings/network"}};
  request.startDownloadOfPath = [&](const std::string& path) { downloads.push_back(path); };
  auto* window = new ZQLServerConfigController(request, nullptr);
  ASSERT_EQ(window->tabView()->count(), 2);
  EXPECT_EQ(window->tabView()->tabText(1), "Network");
  EXPECT_TRUE(window->openInBrowserButton()->isHidden());
  // Both pages must be requested although only one tab is in front, so the tabs load without being
  // selected.
  ASSERT_TRUE(
      SpinUntil([&] { return server.Asked("GET /settings/general ") && server.Asked("GET /settings/network "); }));
  for (const std::string& head : server.heads) {
    // The line breaks on both sides make this a match of the whole header line, with nothing added
    // to the agent's name.
    EXPECT_NE(head.find("\r\nUser-Agent: BrellixEmbeddedView\r\n"), std::string::npos) << head;
  }

  // A link of tab 0 to page 1's address opens in tab 1, without returnPath, with its fragment.
  QWebEnginePage* first = window->webViews()[0]->page();
  // False keeps the asking page where it is; the address is opened elsewhere instead.
  EXPECT_FALSE(window->decideNavigation(
      QUrl(QString::fromStdString(server.Base() + "/settings/network?returnPath=%2Fback&mode=a#top")), first));
  EXPECT_EQ(window->tabView()->currentIndex(), 1);
  // A fragment is not sent in an HTTP request, so the server sees only ?mode=a, and #top is
  // checked on the view's own address.
  EXPECT_TRUE(SpinUntil([&] { return server.Asked("GET /settings/network?mode=a "); }));
  EXPECT_TRUE(SpinUntil([&] {
    return window->webViews()[1]->url().toString().toStdString() == server.Base() + "/settings/network?mode=a#top";
  })) << window->webViews()[1]->url().toString().toStdString();

  // Recording files go to the browser; another host's package is never fetched nor asked for.
  EXPECT_FALSE(window->decideNavigation(QUrl("http://127.0.0.1:8080/recording-files/rec/take%201.zql"), first));
  // The /recording-files prefix is cut off and %20 becomes a space before the path is handed over.
  EXPECT_EQ(downloads, (std::vector<std::string>{"/rec/take 1.zql"}));
  int asked = 0;
  window->downloadConfirmation = [&](const QString&) {
    ++asked;
    return false;
  };
  EXPECT_FALSE(window->decideNavigation(QUrl("http://elsewhere.example/pkg.zip"), first));
  // The callback would have declined, so the false result alone proves little; the zero count
  // shows that the refusal came before any question.
  EXPECT_EQ(asked, 0);
  // An address on the pages' own server that belongs to no tab may open in the asking page.
  EXPECT_TRUE(window->decideNavigation(QUrl(QString::fromStdString(server.Base() + "/other")), first));
  window->closeAndDisconnect();
  delete window;
}

TEST(ZQLServerConfigWindowsTest, AnOlderServerGetsItsFixedPages) {
  WebApplication& shared = Shared();
  ZQ_REQUIRE_PROVIDED(shared.application, "no X server of the test's own: " + shared.reason);
  ZQLWebComponents::ServerConfigRequest request;
  // With this flag the request names no pages, yet three tabs are expected.
  request.legacy = true;
  auto* window = new ZQLServerConfigController(request, nullptr);
  ASSERT_EQ(window->tabView()->count(), 3);
  // Without a known version the server is not a full one: the recording page without live view.
  EXPECT_EQ(window->tabView()->currentIndex(), 1);
  EXPECT_TRUE(window->uploadNewSoftwareButton()->isEnabled());
  EXPECT_TRUE(window->openInBrowserButton()->isHidden());
  window->closeAndDisconnect();
  delete window;
}

}  // namespace zqlweb_view_connector_test
