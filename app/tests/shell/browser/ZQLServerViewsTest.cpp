// The server views on Qt's offscreen platform: the manage-servers window adds a canonical IPv4
// address (in a private network, so the new server's connection reaches nothing real) and
// refuses other texts with its alert; the plain HTTP download of a loopback server keeps a
// success and fails on a non-success status, never keeping the error page.
#include <shell/browser/ZQLServerViews.h>

#include <core/serverclient/facade/ZqServerDiscovery.h>

#include <support/ZqPrivateNetwork.h>

#include "BrowserTestApplication.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QLineEdit>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zqlserver_views_test {

namespace {

namespace fs = std::filesystem;

class ZQLServerViewsTest : public ::testing::Test, public browser_test::UsesApplication {};

TEST_F(ZQLServerViewsTest, ManageServersAddsCanonicalAddressesAndRefusesOthers) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    // Comes before the discovery and the window, so both live entirely within the scope of these
    // folders.
    const ZqScopedXdgFolders xdg;
    auto discovery = std::make_shared<ZqServerDiscovery>();
    ZQLManageServersWindowController window;
    std::vector<std::string> alerts;
    window.setAlertDisplay([&](const QString& title, const QString& text) {
      alerts.push_back(title.toStdString() + " / " + text.toStdString());
    });
    window.setDiscovery(discovery);
    EXPECT_FALSE(window.removeButton()->isEnabled());
    // In turn: a leading blank, a leading zero, three parts, a part above 255, no text, a host
    // name and an IPv6 address. Each raises one alert, which gives the seven counted below, and
    // the popover ends up hidden each time.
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
    // Nothing answers at this address inside the private network, so the row stays with the text
    // for an unidentified server.
    EXPECT_EQ(window.tableView()->item(0, 1)->text(), "Could not identify server");

    window.tableView()->selectRow(0);
    EXPECT_TRUE(window.removeButton()->isEnabled());
    // Removal has to reach both places: the row in the table and the manual connection held by the
    // discovery.
    window.removeButtonClicked();
    EXPECT_EQ(window.tableView()->rowCount(), 0);
    EXPECT_TRUE(discovery->GetManualServerConnections().empty());
  });
  // GTEST_SKIP leaves only the function it stands in, so the skip is made here and not inside the
  // lambda above.
  if (skipped) GTEST_SKIP() << *skipped;
}

// One loopback HTTP server answering every request with the status line and the body.
class OneReplyServer {
 public:
  OneReplyServer(QByteArray status, QByteArray body) {
    // Port 0 lets the system pick a free port, which Url reads back.
    EXPECT_TRUE(mServer.listen(QHostAddress::LocalHost, 0));
    // The status and body are captured by value because requests arrive after the constructor and
    // its parameters are gone.
    QObject::connect(&mServer, &QTcpServer::newConnection, [this, status, body] {
      QTcpSocket* socket = mServer.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, status, body] {
        socket->readAll();
        // The length is counted from the body, 15 for "recording bytes", so the client knows when
        // the answer is complete. disconnectFromHost then closes only after the written bytes have
        // gone out.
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

// A success carries a path and an empty error, a failure the reverse.
struct Done {
  std::string file;
  std::string error;
};

// Turns the downloader's callback into a plain return value by running an event loop until it
// fires. An empty optional means that the guard ended the wait before any answer came.
std::optional<Done> Download(const std::string& url, const fs::path& folder) {
  std::optional<Done> done;
  QEventLoop loop;
  const auto transfer = ZQLQtUrlDownloader()(url, folder.string(), 10000, [&](std::string file, std::string error) {
    done = Done{file, error};
    loop.quit();
  });
  // The callback may already have run inside the call above. Its quit would then have come before
  // the loop started, and exec would wait for the guard, so the loop is skipped.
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
    // Only the folder is checked, not the name: the downloader reports the path it wrote to, and
    // the test reads the file from there.
    EXPECT_EQ(fs::path(done->file).parent_path(), folder.Path()) << "beside the destination";
    // Leaves the folder empty for the second half, whose is_empty check would otherwise find this
    // file and not a kept error page.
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
