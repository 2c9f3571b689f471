// The server views on Qt's offscreen platform: the strip of server tabs lays out its tabs with
// their pictures and keeps them by name; the manage-servers window adds a canonical IPv4
// address (in a private network, so the new server's connection reaches nothing real) and
// refuses other texts with its alert; a click on a tab picks the tab's server also while the
// discovery's new list waits for the main thread; the plain HTTP download of a loopback server keeps a
// success and fails on a non-success status, never keeping the error page.
#include <shell/browser/panes/ZQLServerViews.h>

#include <shell/browser/controller/ZQLServerDiscoveryController.h>
#include <shell/controls/ZQLAsyncImageView.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>

#include <support/ZqPrivateNetwork.h>

#include "BrowserTestApplication.h"
#include "shell/glue/HeldMainQueue.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QLineEdit>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zqlserver_views_test {

namespace {

namespace fs = std::filesystem;

class ZQLServerViewsTest : public ::testing::Test, public browser_test::UsesApplication {};

TEST_F(ZQLServerViewsTest, ManageServersAddsCanonicalAddressesAndRefusesOthers) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    const ZqScopedXdgFolders xdg;
    auto discovery = std::make_shared<ZqServerDiscovery>();
    ZQLManageServersWindowController window;
    std::vector<std::string> alerts;
    window.setAlertDisplay([&](const QString& title, const QString& text) {
      alerts.push_back(title.toStdString() + " / " + text.toStdString());
    });
    window.setDiscovery(discovery);
    EXPECT_FALSE(window.removeButton()->isEnabled());
    for (const char* refused : {" 10.0.0.5", "010.0.0.5", "10.0.5", "10.0.0.256", "", "recorder.local", "::1"}) {
      window.serverPopoverTextField()->setText(refused);
      window.connectButtonClicked();
      EXPECT_TRUE(window.addServerPopover()->isHidden());
    }
    ASSERT_EQ(alerts.size(), 7u);
    EXPECT_EQ(alerts[0], "IP address was not valid / Please provide IPv4 address with this format: \"XX.XX.XX.XX\" ");
    EXPECT_EQ(window.tableView()->rowCount(), 0);

    window.serverPopoverTextField()->setText("10.0.0.5");
    emit window.serverPopoverTextField()->returnPressed();  // Return connects as the button does
    EXPECT_EQ(alerts.size(), 7u);
    ASSERT_EQ(window.tableView()->rowCount(), 1);
    EXPECT_EQ(window.tableView()->item(0, 0)->text(), "10.0.0.5");
    EXPECT_EQ(window.tableView()->item(0, 1)->text(), "Could not identify server");

    window.tableView()->selectRow(0);
    EXPECT_TRUE(window.removeButton()->isEnabled());
    window.removeButtonClicked();
    EXPECT_EQ(window.tableView()->rowCount(), 0);
    EXPECT_TRUE(discovery->GetManualServerConnections().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A server of the strip: its name, whether it is this computer's, and its picture's address.
class StripServer : public ZqServer {
 public:
  StripServer(std::string name, bool local, std::string imageUrl)
      : mName(std::move(name)), mLocal(local), mImageUrl(std::move(imageUrl)) {}
  int GetType() const override { return 1; }
  std::shared_ptr<ZqServerDeviceDescription> GetDescription() const override { return nullptr; }
  std::string GetProtocol() const override { return "http:"; }
  std::string GetName() const override { return mName; }
  std::string GetIpv4Address() const override { return ""; }
  ProductInfo GetProductInfo() const override { return {}; }
  bool IsLocal() const override { return mLocal; }
  bool IsReady() const override { return true; }
  std::string ServerImageUrl() const override { return mImageUrl; }
  void DeleteFile(const std::string&, std::function<void(const ZqKeyValueList&)>) override {}
  std::shared_ptr<ZqFileDownload> DownloadFile(const std::string&, const std::string&) override { return nullptr; }
  std::shared_ptr<ZqFileHash> HashFile(const std::string&) override { return nullptr; }

 private:
  std::string mName;
  bool mLocal;
  std::string mImageUrl;
};

bool Settles(const std::function<bool()>& condition) {
  return ZqWaitUntil([&] {
    QApplication::processEvents();
    return condition();
  });
}

// A strip 300 wide, shown, whose controller hands its chosen server to a source browser.
struct ShownStrip {
  ShownStrip() {
    controller->setSourceController(browser);
    strip.resize(300, 0);
    controller->setStripDisplay({[this] { strip.reloadServers(); }, [this](int height) { strip.resize(300, height); },
                                 [this](std::size_t index) { strip.selectServerAt(index); }});
    strip.show();
  }
  std::shared_ptr<ZQLSourceBrowserViewController> browser = std::make_shared<ZQLSourceBrowserViewController>();
  std::shared_ptr<ZQLServerDiscoveryController> controller = std::make_shared<ZQLServerDiscoveryController>();
  ZQLServerContainerView strip{controller, 300};
};

// The strip 300 wide: a third of it bounds each tab. Its remote server's picture is a file.
TEST_F(ZQLServerViewsTest, TheStripLaysOutItsTabsWithTheirPicturesAndKeepsThemByName) {
  const ZqTestTempFolder folder;
  QImage green(64, 64, QImage::Format_ARGB32);
  green.fill(Qt::green);
  ASSERT_TRUE(green.save(QString::fromStdString((folder / "avatar.png").string()), "PNG"));
  const std::string url = "file://" + (folder / "avatar.png").string();
  const auto local = std::make_shared<StripServer>("Local disk", true, "");
  const auto remote = std::make_shared<StripServer>("Recorder 7", false, url);
  const auto plain = std::make_shared<StripServer>("Recorder 8", false, "");

  ShownStrip shown;
  const auto& browser = shown.browser;
  const auto& controller = shown.controller;
  ZQLServerContainerView& strip = shown.strip;

  controller->serversChanged({local});
  ASSERT_TRUE(Settles([&] { return strip.serverViews().size() == 1; }));
  EXPECT_EQ(strip.height(), 0) << "hidden with one server";
  EXPECT_EQ(browser->currentServer(), local) << "which is still handed over";

  controller->serversChanged({local, remote});
  ASSERT_TRUE(Settles([&] { return strip.serverViews().size() == 2; }));
  EXPECT_EQ(strip.height(), 40);
  ZQLServerView* localTab = strip.serverViews()[0];
  ZQLServerView* remoteTab = strip.serverViews()[1];
  EXPECT_EQ(localTab->toolTip(), "Local disk");
  EXPECT_EQ(remoteTab->toolTip(), "Recorder 7");
  EXPECT_EQ(localTab->geometry(), QRect(0, 0, 100, 40)) << "a third of the strip";
  EXPECT_EQ(remoteTab->geometry(), QRect(100, 0, 100, 40));
  // The picture centred in the tab, a point inside every edge of the square.
  ASSERT_NE(remoteTab->imageView(), nullptr);
  EXPECT_EQ(remoteTab->imageView()->geometry(), QRect(31, 1, 38, 38));
  EXPECT_FALSE(localTab->imageView()->image().isNull()) << "the computer icon";
  ASSERT_TRUE(Settles([&] { return !remoteTab->imageView()->downloading(); }));
  EXPECT_EQ(remoteTab->imageView()->image().pixelColor(32, 32), QColor(Qt::green));
  EXPECT_EQ(strip.selectedIndex(), 0);

  // A click on the remote tab hands its server over; a second one does nothing more.
  QTest::mouseClick(remoteTab, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_EQ(browser->currentServer(), remote);
  EXPECT_EQ(strip.selectedIndex(), 1);
  EXPECT_EQ(strip.selectedName(), "Recorder 7");
  QTest::mouseClick(remoteTab, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_EQ(browser->currentServer(), remote);

  // A third server: the tabs that stay keep their objects, their pictures and the selection.
  ZQLAsyncImageView* picture = remoteTab->imageView();
  controller->serversChanged({local, remote, plain});
  ASSERT_TRUE(Settles([&] { return strip.serverViews().size() == 3; }));
  EXPECT_EQ(strip.serverViews()[1], remoteTab);
  EXPECT_EQ(remoteTab->imageView(), picture) << "not fetched again";
  EXPECT_EQ(strip.selectedIndex(), 1);
  EXPECT_EQ(browser->currentServer(), remote);
  EXPECT_EQ(strip.serverViews()[2]->imageView(), nullptr) << "a server without a picture's address";
  EXPECT_EQ(strip.serverViews()[2]->geometry(), QRect(200, 0, 100, 40));

  // The selected server leaves: the first one is selected and handed over.
  controller->serversChanged({local, plain});
  ASSERT_TRUE(Settles([&] { return strip.serverViews().size() == 2; }));
  EXPECT_EQ(browser->currentServer(), local);
  EXPECT_EQ(strip.selectedIndex(), 0);
  EXPECT_EQ(strip.serverViews()[1]->toolTip(), "Recorder 8");
  EXPECT_EQ(ZqErrorText([&] { strip.selectIndex(2); }), "-[ZQLServerContainerView selectIndex:] index out of bounds");
}

// The discovery's thread lists a new server before the one whose tab the user clicks, while the
// main thread has not shown the new list yet: the click hands over the server of the tab clicked,
// and the selection moves with it into the new list.
TEST_F(ZQLServerViewsTest, AClickOnATabPicksItsServerWhileANewListIsOnItsWayToTheMainThread) {
  HeldMainQueue queue;
  const ZQLCocoaDispatch::ScopedMainQueue installed(queue);
  const auto local = std::make_shared<StripServer>("Local disk", true, "");
  const auto remote = std::make_shared<StripServer>("Recorder 7", false, "");
  const auto plain = std::make_shared<StripServer>("Recorder 8", false, "");
  ShownStrip shown;
  const auto& browser = shown.browser;
  const auto& controller = shown.controller;
  ZQLServerContainerView& strip = shown.strip;
  const auto handedOver = [&] { return browser->currentServer() ? browser->currentServer()->GetName() : "none"; };
  controller->serversChanged({local, remote});
  queue.RunAll();
  ASSERT_EQ(strip.serverViews().size(), 2u);
  ZQLServerView* remoteTab = strip.serverViews()[1];
  ASSERT_EQ(remoteTab->toolTip(), "Recorder 7");
  EXPECT_EQ(handedOver(), "Local disk");

  std::thread([&] { controller->serversChanged({local, plain, remote}); }).join();
  EXPECT_EQ(controller->serverCount(), 2u) << "the list changes on the main thread, with the tabs";
  QTest::mouseClick(remoteTab, Qt::LeftButton, {}, QPoint(50, 20));
  EXPECT_EQ(handedOver(), "Recorder 7") << "the server of the tab clicked";
  EXPECT_EQ(controller->selectedIndex(), 1);

  queue.RunAll();
  ASSERT_EQ(strip.serverViews().size(), 3u);
  EXPECT_EQ(strip.serverViews()[2], remoteTab);
  EXPECT_EQ(strip.selectedIndex(), 2);
  EXPECT_EQ(controller->selectedIndex(), 2);
  EXPECT_EQ(handedOver(), "Recorder 7");
}

// One loopback HTTP server answering every request with the status line and the body.
class OneReplyServer {
 public:
  OneReplyServer(QByteArray status, QByteArray body) {
    EXPECT_TRUE(mServer.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&mServer, &QTcpServer::newConnection, [this, status, body] {
      QTcpSocket* socket = mServer.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, status, body] {
        socket->readAll();
        socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
      });
    });
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mServer.serverPort()) + path;
  }

 private:
  QTcpServer mServer;
};

struct Done {
  std::string file;
  std::string error;
};

std::optional<Done> Download(const std::string& url, const fs::path& folder) {
  std::optional<Done> done;
  QEventLoop loop;
  const auto transfer = ZQLQtUrlDownloader()(url, folder.string(), 10000, [&](std::string file, std::string error) {
    done = Done{file, error};
    loop.quit();
  });
  if (!done) {
    QTimer guard;  // ends only a test that would hang
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(20000);
    loop.exec();
  }
  EXPECT_TRUE(transfer);
  return done;
}

TEST_F(ZQLServerViewsTest, PlainDownloadsKeepSuccessesAndFailOnAnErrorStatus) {
  const ZqTestTempFolder folder;
  {
    const OneReplyServer server("200 OK", "recording bytes");
    const auto done = Download(server.Url("/recording-files/rec/a.zql"), folder.Path());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, "");
    std::ifstream in(done->file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "recording bytes");
    EXPECT_EQ(fs::path(done->file).parent_path(), folder.Path()) << "beside the destination";
    fs::remove(done->file);
  }
  {
    const OneReplyServer server("404 Not Found", "<html>no such file</html>");
    const auto done = Download(server.Url("/recording-files/rec/missing.zql"), folder.Path());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->file, "");
    EXPECT_NE(done->error, "");
    EXPECT_TRUE(fs::is_empty(folder.Path())) << "the error page is not kept";
  }
}

}  // namespace

}  // namespace zqlserver_views_test
