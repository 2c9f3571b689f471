// The main window with a server of the tests' fake kind entered by address, in a private network,
// that sends its configuration pages, which python3's web server serves: the "⋯" control opens
// them in tabs; a link of one page to another's address goes to that page's tab without
// "returnPath", keeping its fragment; a link to a recording file hands its path to the browser's
// download and leaves the page, and one the server does not list is not downloaded. A server that sends none gets its
// fixed pages.
#include "RecordingServerWindowFixture.h"
#include "serverclient/connection/ZqFakeRecordingServer.h"

#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/bridge/ZQLWebComponents.h>

#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/task/TaskManager.h>

#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

// The web view library's entry point, which this program holds.
extern "C" void zql_open_server_config_window(QWidget* parent, const ZQLWebComponents::ServerConfigRequest* request);

namespace zqlmain_window_server_pages_test {

namespace {

using namespace recording_server_window;

class ZQLMainWindowServerPagesTest : public RecordingServerWindowTest {};

// python3's web server on the address and port, serving the folder; its requests go to its log.
class PageServer {
 public:
  PageServer(const std::string& address, int port, const fs::path& folder, const fs::path& log)
      : mLog(log),
        mProcess({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", address, std::to_string(port), "--directory",
                  folder.string()},
                 log, true) {
    const std::string line = mProcess.ReadLine(std::chrono::seconds(20));
    EXPECT_EQ(line.rfind("Serving HTTP", 0), 0u) << line << ReadText(mLog);
  }
  bool Asked(const std::string& request) const {
    return ReadText(mLog).find("\"GET " + request + " HTTP/1.1\"") != std::string::npos;
  }
  bool AskedBeginning(const std::string& request) const {
    return ReadText(mLog).find("\"GET " + request) != std::string::npos;
  }

 private:
  fs::path mLog;
  zqtest::TestProcess mProcess;
};

// The web views of the configuration window's tabs, in tab order.
std::vector<QWidget*> WebViews(QTabWidget& tabs) {
  std::vector<QWidget*> views;
  for (int i = 0; i < tabs.count(); ++i) {
    QWidget* tab = tabs.widget(i);
    QWidget* view = tab != nullptr && std::string(tab->metaObject()->className()) == "QWebEngineView" ? tab : nullptr;
    if (view == nullptr && tab != nullptr) {
      for (QWidget* child : tab->findChildren<QWidget*>()) {
        if (std::string(child->metaObject()->className()) == "QWebEngineView") view = child;
      }
    }
    views.push_back(view);
  }
  return views;
}

std::string UrlOf(QWidget* view) {
  return view != nullptr ? view->property("url").toUrl().toString().toStdString() : "";
}

TEST_F(ZQLMainWindowServerPagesTest, TheServersPagesOpenInTabsAndTheirLinksGoWhereTheyName) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  InPrivateNetwork([&](ZqPrivateNetwork& network) {
    // The web engine does not start its sandbox as root.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    const std::string paged = network.Options().hostAddress;
    const fs::path pages = mFolders.Path() / "pages";
    const std::string base = "http://" + paged + ":8090";
    WriteText(pages / "general.html",
              "<html><head><title>General</title></head><body style='margin:0'>"
              "<a href='" +
                  base +
                  "/network.html?returnPath=%2Fback&mode=a#top' "
                  "style='display:block;height:50vh;background:#0c0'>Network</a>"
                  "<a href='http://" +
                  paged +
                  ":8080/recording-files/rec/take%201.vel' "
                  "style='display:block;height:50vh;background:#00c'>Take</a></body></html>\n");
    WriteText(pages / "network.html", "<html><body>Network</body></html>\n");
    PageServer pageServer(paged, 8090, pages, mFolders.Path() / "pages.log");
    ZqFakeRecordingServer::Options withPages;
    withPages.host = paged;
    withPages.pageCategories = "{\"pages\": [{\"title\": \"General\", \"url\": \"" + base +
                               "/general.html\"}, {\"title\": \"Network\", \"url\": \"" + base +
                               "/network.html\"}], \"openInBrowserUrl\": \"\"}";
    ZqFakeRecordingServer serverWithPages(mFolders.Path() / "paged.log", withPages);
    StoreManualServers({paged});
    const ZQLWebComponents::ScopedServerConfigEntry pagesWindow(&zql_open_server_config_window);
    RunWindow(SimulatorOptions{}, [&] {
      ASSERT_TRUE(Settles([&] { return ServerTab(paged) != nullptr; }));
      ASSERT_TRUE(
          Settles([&] { return Pane().liveDetailsPane() != nullptr && Pane().liveDetailsPane()->isVisible(); }));
      Click(*Pane().liveDetailsPane()->closeButton());

      // The pages in their tabs.
      Click(*ServerTab(paged));
      ASSERT_TRUE(Settles([&] {
        return Browser()->currentServerConnection() && Browser()->currentServerConnection()->GetHostName() == paged &&
               Pane().manageServerControl()->isVisible();
      }));
      QTabWidget* tabs = nullptr;
      for (int attempt = 0; attempt < 3 && tabs == nullptr; ++attempt) {
        // The pages' list comes with the server's selection; the control opens the window once it is there.
        Click(*Pane().manageServerControl());
        Settles([&] { return (tabs = Visible<QTabWidget>("tabView")) != nullptr; }, std::chrono::seconds(10));
      }
      ASSERT_NE(tabs, nullptr) << VisibleWindows();
      // The window deletes itself once closed.
      const QPointer<QWidget> window = tabs->window();
      ASSERT_EQ(window->objectName().toStdString(), "serverConfigWindow") << VisibleWindows();
      ASSERT_EQ(tabs->count(), 2);
      EXPECT_EQ(tabs->tabText(0).toStdString(), "General");
      EXPECT_EQ(tabs->tabText(1).toStdString(), "Network");
      ASSERT_TRUE(Settles([&] { return pageServer.Asked("/general.html") && pageServer.Asked("/network.html"); }));
      const std::vector<QWidget*> views = WebViews(*tabs);
      ASSERT_EQ(views.size(), 2u);
      ASSERT_NE(views[0], nullptr);
      ASSERT_TRUE(Settles([&] { return window->isVisible() && views[0]->isVisible(); }));

      // A link of the first page to the second page's address: the second tab shows it,
      // without "returnPath", with its fragment; the first page stays.
      ASSERT_TRUE(Settles([&] { return views[0]->property("title").toString() == "General"; }));
      const auto followed = [&] { return tabs->currentIndex() == 1 && pageServer.Asked("/network.html?mode=a"); };
      // A click before the page's first picture has nothing to land on: the user clicks again.
      for (int attempt = 0; attempt < 3 && !followed(); ++attempt) {
        Click(*views[0], QPoint(views[0]->width() / 2, views[0]->height() / 4));
        Settles(followed, std::chrono::seconds(5));
      }
      ASSERT_TRUE(followed()) << UrlOf(views[1]);
      EXPECT_TRUE(Settles([&] { return UrlOf(views[1]) == base + "/network.html?mode=a#top"; })) << UrlOf(views[1]);
      EXPECT_EQ(UrlOf(views[0]), base + "/general.html");

      // A link to a recording file goes to the browser's download.
      Click(*tabs->tabBar(), tabs->tabBar()->tabRect(0).center());
      ASSERT_TRUE(Settles([&] { return tabs->currentIndex() == 0 && views[0]->isVisible(); }));
      const auto handed = [&] {
        // The server's path, percent-decoded.
        return WindowLog().find("Should start download: /rec/take 1.vel\n") != std::string::npos;
      };
      for (int attempt = 0; attempt < 3 && !handed(); ++attempt) {
        Click(*views[0], QPoint(views[0]->width() / 2, views[0]->height() * 3 / 4));
        Settles(handed, std::chrono::seconds(5));
      }
      EXPECT_TRUE(handed()) << WindowLog().substr(WindowLog().size() > 3000 ? WindowLog().size() - 3000 : 0);
      // The server lists no such recording: nothing is downloaded.
      EXPECT_TRUE(Settles([&] {
        return WindowLog().find("Not downloading /rec/take 1.vel: the server lists no such recording\n") !=
               std::string::npos;
      }));
      for (const auto& task : FindModule<TaskManager>(*mEngine)->GetActiveTasks()) {
        EXPECT_NE(task->GetLocalizedName(), "Downloading: take 1.vel");
      }
      EXPECT_FALSE(fs::exists(WindowRecordings() / "take 1.vel.zqdownload"));
      EXPECT_EQ(UrlOf(views[0]), base + "/general.html");
      auto* close = window->findChild<QPushButton*>("closeButton");
      ASSERT_NE(close, nullptr);
      // Closing is not what this test drives: the button is pressed from inside.
      close->click();
      ASSERT_TRUE(Settles([&] { return window == nullptr || !window->isVisible(); }));
    });
  });
}

// A server that sends no pages gets its fixed ones, on port 8080 of its address, which python3's
// web server serves: the recording page without live view in front, whose links to recording
// files go to the browser's download. A program start of its own: once a configuration window has
// closed, the window under Xvfb takes no more xdotool clicks.
TEST_F(ZQLMainWindowServerPagesTest, AServerWithoutPagesGetsItsFixedOnes) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  InPrivateNetwork([&](ZqPrivateNetwork& network) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    const std::string older = network.Options().hostAddress;
    const fs::path fixed = mFolders.Path() / "fixed";
    WriteText(fixed / "index.html", "<html><head><title>Old</title></head><body style='margin:0'><a href='http://" +
                                        older +
                                        ":8080/recording-files/rec/old.vel' "
                                        "style='display:block;height:100vh;background:#c00'>Old</a></body></html>\n");
    PageServer fixedServer(older, 8080, fixed, mFolders.Path() / "fixed.log");
    ZqFakeRecordingServer::Options options;
    options.host = older;
    ZqFakeRecordingServer server(mFolders.Path() / "older.log", options);
    StoreManualServers({older});
    const ZQLWebComponents::ScopedServerConfigEntry pagesWindow(&zql_open_server_config_window);
    RunWindow(SimulatorOptions{}, [&] {
      ASSERT_TRUE(Settles([&] { return ServerTab(older) != nullptr; }));
      ASSERT_TRUE(
          Settles([&] { return Pane().liveDetailsPane() != nullptr && Pane().liveDetailsPane()->isVisible(); }));
      Click(*Pane().liveDetailsPane()->closeButton());
      Click(*ServerTab(older));
      ASSERT_TRUE(Settles([&] {
        return Browser()->currentServerConnection() && Browser()->currentServerConnection()->GetHostName() == older &&
               Pane().manageServerControl()->isVisible();
      }));
      // The window deletes itself once closed.
      QPointer<QWidget> legacy;
      for (int attempt = 0; attempt < 3 && legacy == nullptr; ++attempt) {
        // Without pages from the server the control opens the fixed ones.
        Click(*Pane().manageServerControl());
        Settles([&] { return (legacy = Visible<QWidget>("legacyServerConfigWindow")) != nullptr; },
                std::chrono::seconds(10));
      }
      ASSERT_NE(legacy, nullptr) << VisibleWindows();
      QTabWidget* tabs = legacy->findChild<QTabWidget*>("tabView");
      ASSERT_NE(tabs, nullptr);
      EXPECT_EQ(tabs->count(), 3);
      EXPECT_EQ(tabs->currentIndex(), 1);
      ASSERT_TRUE(Settles([&] { return fixedServer.AskedBeginning("/?live=nolive&version="); }))
          << ReadText(mFolders.Path() / "fixed.log");
      QWidget* record = WebViews(*tabs)[static_cast<size_t>(tabs->currentIndex())];
      ASSERT_NE(record, nullptr);
      ASSERT_TRUE(Settles([&] { return record->isVisible() && record->property("title").toString() == "Old"; }));
      const auto handed = [&] {
        return WindowLog().find("Should start download: /rec/old.vel\n") != std::string::npos;
      };
      for (int attempt = 0; attempt < 3 && !handed(); ++attempt) {
        Click(*record);
        Settles(handed, std::chrono::seconds(5));
      }
      EXPECT_TRUE(handed());
      auto* close = legacy->findChild<QPushButton*>("closeButton");
      ASSERT_NE(close, nullptr);
      close->click();
      EXPECT_TRUE(Settles([&] { return legacy == nullptr || !legacy->isVisible(); }));
    });
  });
}

}  // namespace

}  // namespace zqlmain_window_server_pages_test
