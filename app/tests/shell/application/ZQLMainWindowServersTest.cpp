// The program as ./run starts it, in a private network whose far side holds zq-api-host as a
// recording server (10.0.0.201), and the tests' fake server without a picture on this side's
// loopback (127.0.0.1).
// Through "View > Manage Servers..." with xdotool: texts that are no canonical IPv4 address are
// refused, the host's address gives its tab within one connect round, and the tab shows the
// host's picture as `import` sees it, fetched once however often the strip is rebuilt; the fake
// server's tab keeps its placeholder and goes when it is removed. The host's tab lists its
// recordings with the thumbnails it hands out (byte for byte, and on the screen), one recorded
// there later appears after the host's update, and its relayed demo array is listed among the
// live sources. Started again, the program has the host in its list, removes it and adds it
// again; a host that hangs and then ends while its thumbnails are fetched is named in the log
// lines of those thumbnails, and its loss is said.
#include "RecordingServerWindow.h"

#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLFileSelectionView.h>
#include <shell/browser/panes/ZQLServerView.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/controls/ImageCache.h>
#include <shell/controls/ZQLAsyncImageView.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <core/engine/ZqEngine.h>
#include <core/recording/archive/ZqRemoteSourceArchive.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/serverclient/archive/RemoteArchive.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/view/image/ZqImageUtil.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqScopedConnection.h>

#include "dsp/fft/ZqSharedFftPlans.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqLogCapture.h"
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqXvfbDisplay.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>

#include <unistd.h>

namespace zqlmain_window_servers_test {

namespace {

using namespace recording_server_window;

const bool kSharedFftPlans = ZqSharedFftPlans::Install();

constexpr const char* kHostAddress = "10.0.0.201";
constexpr const char* kFakeAddress = "127.0.0.1";
constexpr const char* kPictureAsked = "ServerFiles: the server picture was asked for";
// Well more than the ten thumbnails a server's archive fetches at once: some wait for their
// turn.
constexpr int kRecordings = 19;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The window's side of the test: its display, the program's pieces and the host.
class ServersWindow {
 public:
  ServersWindow(ZqXvfbDisplay& display, fs::path scratch) : mDisplay(display.Display()), mScratch(std::move(scratch)) {}

  void Click(const QWidget& widget, QPoint at) {
    xdotool_pointer::XdotoolPointer(mDisplay).Click(widget.mapToGlobal(at));
  }
  void Click(const QWidget& widget) { Click(widget, widget.rect().center()); }
  void Keys(const std::string& arguments) {
    const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + mDisplay + " xdotool " + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }

  static QMainWindow* Window() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* main = qobject_cast<QMainWindow*>(window)) return main;
    }
    return nullptr;
  }
  static ZQLServerContainerView* Strip() {
    QMainWindow* window = Window();
    return window != nullptr ? window->findChild<ZQLServerContainerView*>("serverContainerView") : nullptr;
  }
  static ZQLServerView* Tab(const std::string& name) {
    for (ZQLServerView* tab : Strip()->serverViews()) {
      if (tab->toolTip().toStdString() == name) return tab;
    }
    return nullptr;
  }

  // "View > Manage Servers..." with clicks on the menu and its item.
  ZQLManageServersWindowController* OpenManageServers() {
    QMainWindow* window = Window();
    auto* item = window->findChild<QAction*>("manageServersMenuItem");
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return nullptr;
    auto* menu = qobject_cast<QMenu*>(item->parent());
    QMenuBar* bar = window->menuBar();
    Click(*bar, bar->actionGeometry(menu->menuAction()).center());
    EXPECT_TRUE(Settles([&] { return menu->isVisible() && !menu->actionGeometry(item).isEmpty(); }));
    Click(*menu, menu->actionGeometry(item).center());
    ZQLManageServersWindowController* manage = nullptr;
    EXPECT_TRUE(Settles([&] {
      manage = Visible<ZQLManageServersWindowController>("manageServersWindow");
      return manage != nullptr && manage->isActiveWindow();
    })) << "the window opens and takes the keyboard";
    return manage;
  }

  // Types the text into the address field of the window's popover and presses Return.
  void EnterAddress(ZQLManageServersWindowController& manage, const std::string& text) {
    Click(*manage.addButton());
    EXPECT_TRUE(Settles([&] { return manage.addServerPopover()->isVisible(); }));
    Click(*manage.serverPopoverTextField(), QPoint(10, manage.serverPopoverTextField()->height() / 2));
    Keys("key ctrl+a BackSpace");
    Keys("type --delay 5 " + zqtest::Quoted(text));
    EXPECT_TRUE(Settles([&] { return manage.serverPopoverTextField()->text().toStdString() == text; }))
        << manage.serverPopoverTextField()->text().toStdString();
    Keys("key Return");
  }

  // The address is refused with the window's alert, whose texts are returned.
  std::string RefusedAddress(ZQLManageServersWindowController& manage, const std::string& text) {
    std::vector<std::string> said;
    AnswerNextMessage(mDisplay, said);
    EnterAddress(manage, text);
    EXPECT_TRUE(Settles([&] { return !said.empty(); }, std::chrono::seconds(20))) << text;
    EXPECT_TRUE(Settles([] { return Visible<QMessageBox>() == nullptr; }));
    EXPECT_FALSE(manage.addServerPopover()->isVisible()) << "closed before the alert";
    return said.empty() ? "" : said.front();
  }

  // Adds the address and returns how long its tab took to appear; a minute when it did not.
  std::chrono::milliseconds AddServer(ZQLManageServersWindowController& manage, const std::string& address,
                                      std::size_t tabs) {
    const auto start = std::chrono::steady_clock::now();
    EnterAddress(manage, address);
    if (!Settles([&] { return Strip()->serverViews().size() == tabs; }, std::chrono::seconds(60))) {
      return std::chrono::minutes(1);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  // Selects the table's row and presses the remove button.
  void RemoveRow(ZQLManageServersWindowController& manage, int row) {
    QTableWidget* table = manage.tableView();
    Click(*table->viewport(), table->visualItemRect(table->item(row, 0)).center());
    EXPECT_TRUE(Settles([&] { return manage.removeButton()->isEnabled(); }));
    Click(*manage.removeButton());
  }

  void Close(ZQLManageServersWindowController& manage) {
    Click(*manage.findChild<QPushButton*>("closeButton"));
    EXPECT_TRUE(Settles([] { return Visible<ZQLManageServersWindowController>("manageServersWindow") == nullptr; }));
  }

  // The share of the pixels under the view's rectangle that differ from the picture by more than
  // the fuzz; the screen is taken again until they match or 20 s have gone.
  double ScreenDiffersFrom(const QWidget& view, const QRect& rect, const QImage& expected, const std::string& name,
                           bool subimage = false) {
    const fs::path wanted = mScratch / (name + "-expected.png");
    const fs::path seen = mScratch / (name + "-screen.png");
    EXPECT_TRUE(expected.save(QString::fromStdString(wanted.string()), "PNG"));
    double share = 1.0;
    Settles(
        [&] {
          if (!Import(mDisplay, view, rect, seen)) return false;
          share = subimage ? SubimageDiffersFrom(seen, wanted) : DifferingShare(seen, wanted, 12);
          return share < 0.03;
        },
        std::chrono::seconds(20));
    return share;
  }

  // compare's best place of the picture inside the larger one: the share of its pixels that
  // differ there by more than 12 percent.
  static double SubimageDiffersFrom(const fs::path& larger, const fs::path& picture) {
    const zqtest::CommandResult result =
        zqtest::Run("compare -metric AE -fuzz 12% -subimage-search " + zqtest::Quoted(larger.string()) + " " +
                    zqtest::Quoted(picture.string()) + " null: 2>&1");
    const QImage small(QString::fromStdString(picture.string()));
    try {
      return std::stod(result.output) / (small.width() * small.height());
    } catch (const std::exception&) {
      return 1.0;
    }
  }

  // The thumbnail the host hands out for the recording, fetched with curl.
  std::string HostThumbnail(const std::string& path) {
    const fs::path body = mScratch / "thumbnail.jpg";
    const zqtest::CommandResult result =
        zqtest::RunForOutput("curl -s -o " + zqtest::Quoted(body.string()) + " -w '%{http_code}' " +
                             zqtest::Quoted("http://" + std::string(kHostAddress) +
                                            ":8081/com.brellix.storage.StorageModule.GenerateThumbnail" + path));
    EXPECT_EQ(result.output, "200") << path;
    return ReadFile(body);
  }

  const std::string& Display() const { return mDisplay; }
  const fs::path& Scratch() const { return mScratch; }

 private:
  std::string mDisplay;
  fs::path mScratch;
};

// A server's archive as the program makes it, which runs `listed` on the connection's thread when
// a listing has come, before the browser is told of it (and so before any thumbnail is asked
// for).
class ListingHook : public ZqRemoteSourceArchive {
 public:
  ListingHook(std::shared_ptr<ZqRemoteSourceArchive> archive, std::function<void(std::size_t files)> listed)
      : mArchive(std::move(archive)), mListed(std::move(listed)) {}

  void GetThumbnail(const ZqSourceFile& file, std::function<void(ZqValueResult<JpegImage>)> callback) const override {
    mArchive->GetThumbnail(file, std::move(callback));
  }
  void GetSourceAttributes(const ZqSourceFile& file,
                           std::function<void(ZqValueResult<ZqSourceAttributes>)> callback) const override {
    mArchive->GetSourceAttributes(file, std::move(callback));
  }
  void ListSourceFiles(std::function<void(ZqListResult<ZqSourceFile>)> callback) const override {
    ListSourceFiles(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), std::move(callback));
  }
  void ListSourceFiles(ZqTimestamp start, ZqTimestamp end,
                       std::function<void(ZqListResult<ZqSourceFile>)> callback) const override {
    mArchive->ListSourceFiles(start, end,
                              [listed = mListed, callback = std::move(callback)](ZqListResult<ZqSourceFile> result) {
                                listed(result.values.size());
                                callback(std::move(result));
                              });
  }
  void ListSourceRanges(ZqTimestamp start, ZqTimestamp end,
                        std::function<void(ZqListResult<ZqSourceRange>)> callback) const override {
    mArchive->ListSourceRanges(start, end, std::move(callback));
  }
  ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) override {
    return mArchive->ConnectToUpdateSignal(slot);
  }

 private:
  std::shared_ptr<ZqRemoteSourceArchive> mArchive;
  std::function<void(std::size_t)> mListed;
};

std::string Bytes(const std::shared_ptr<const JpegImage>& jpeg) {
  if (!jpeg || !jpeg->data) return "";
  return std::string(static_cast<const char*>(jpeg->data->Data()), jpeg->data->Size());
}

// The picture the remote tab shows: the host's picture scaled into the tab's image view, over
// the fill of an unselected tab.
QImage PictureInTab(const QImage& avatar, QSize size) {
  QImage expected(size, QImage::Format_RGB32);
  expected.fill(ZQLQtTheme::Color(ZQLThemeManager::currentTheme().tabViewUnselectedColor()));
  const QImage scaled = avatar.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&expected);
  painter.drawImage(QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
  return expected;
}

// The thumbnail as the recordings' list shows it: the host's JPEG within its 96 x 72 icon.
QImage ThumbnailInList(const std::string& jpeg) {
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG");
  return image
      .scaled(ZQLFileSelectionView::kPictureWidth, ZQLFileSelectionView::kPictureHeight, Qt::KeepAspectRatio,
              Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

TEST(ZQLMainWindowServersTest, AServerEnteredByAddressShowsItsPictureRecordingsAndArrayUntilItGoes) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("import");
  ZQ_REQUIRE_TOOL("compare");
  ZQ_REQUIRE_TOOL("curl");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("hostname");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ASSERT_TRUE(kSharedFftPlans);
    // The host: folders, recordings and a host name of its own.
    const ZqScopedXdgFolders hostFolders;
    const fs::path hostSettings = hostFolders.Path() / "data" / "Brellix" / fs::path(kHost).filename();
    const fs::path recordings = hostFolders.Path() / "desktop" / "Recordings";
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    ZqProgramFftPlans::Seed(hostSettings);
    // The External API's token with which the test has the host record.
    const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
    for (int i = 1; i <= kRecordings; ++i) {
      WriteClip(recordings / ("clip-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".vel"), i);
    }
    ArraySideProcess host(network,
                          {"/usr/bin/unshare", "-u", "/bin/sh", "-c",
                           "hostname zq-recorder && exec " + zqtest::Quoted(kHost) + " --recording-server"},
                          hostFolders.Path() / "host.log");
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(host.WaitForLine("RECORDING SERVER "), "RECORDING SERVER 8081") << ReadFile(host.Log());
    // The fake server, on this side's loopback, answers the handshake and serves no picture.
    zqtest::TestProcess fake({"/usr/bin/python3", "-u",
                              std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/serverclient/fake_recording_server.py",
                              "--host", kFakeAddress, "--port", "8081"},
                             hostFolders.Path() / "fake.log", true);
    ASSERT_EQ(fake.ReadLine(std::chrono::seconds(20)), "PORT 8081") << ReadFile(hostFolders.Path() / "fake.log");

    // The window's own folders, display and pieces.
    const ZqScopedXdgFolders windowFolders;
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    ZqXvfbDisplay display(1600, 1000);
    ASSERT_TRUE(display.Started()) << display.Reason();
    ::setenv("DISPLAY", display.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                              [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
    const ZqImageUtil::ScopedImageFolder images{fs::path(ZQ_APP_DATA_DIR) / "images"};
    // Servers come by address only: the discovery's browsing finds none.
    const ZqScopedNetServiceBrowserBackend noAnnouncements(std::make_shared<ZqFakeNetServices>());
    const fs::path scratch = windowFolders.Path() / "scratch";
    fs::create_directories(scratch);
    ServersWindow window(display, scratch);
    ZqLogCapture log;

    EXPECT_TRUE(RunProgram([&](ZqEngine& engine, ZQLCocoaApplication& application) {
      QMainWindow* main = ServersWindow::Window();
      ASSERT_NE(main, nullptr);
      ASSERT_TRUE(Settles([&] { return main->windowHandle() != nullptr && main->windowHandle()->isExposed(); }));
      // The program's own modules bring the server discovery, which runs.
      auto* module = FindModule<ZqStorageDiscoveryModule>(engine);
      ASSERT_NE(module, nullptr) << "loaded through the main module's dependencies";
      const std::shared_ptr<ZqServerDiscovery> discovery = module->GetServerDiscovery();
      ASSERT_TRUE(discovery && discovery->IsRunning());
      ZQLServerContainerView* strip = ServersWindow::Strip();
      ASSERT_NE(strip, nullptr);
      ASSERT_TRUE(Settles([&] { return strip->serverViews().size() == 1; })) << "this computer's tab";
      EXPECT_EQ(strip->height(), 0) << "hidden with one server";
      const auto browser = Browser(application);
      ASSERT_TRUE(browser && browser->currentServer() && browser->currentServer()->IsLocal());

      // Texts that are no canonical IPv4 address are refused.
      ZQLManageServersWindowController* manage = window.OpenManageServers();
      ASSERT_NE(manage, nullptr);
      const std::string refusal =
          "IP address was not valid / Please provide IPv4 address with this format: \"XX.XX.XX.XX\" ";
      EXPECT_EQ(window.RefusedAddress(*manage, " 10.0.0.5"), refusal);
      EXPECT_EQ(window.RefusedAddress(*manage, "010.0.0.5"), refusal);
      EXPECT_EQ(manage->tableView()->rowCount(), 0);

      // The host's address: the table lists it and its tab comes within one connect round.
      const std::chrono::milliseconds took = window.AddServer(*manage, kHostAddress, 2);
      EXPECT_LE(took, std::chrono::seconds(10)) << "the tab came after " << took.count() << " ms";
      ASSERT_EQ(strip->serverViews().size(), 2u);
      ASSERT_EQ(manage->tableView()->rowCount(), 1);
      EXPECT_EQ(manage->tableView()->item(0, 0)->text().toStdString(), kHostAddress);
      // The host has answered: its row names it while the window stays open.
      const std::shared_ptr<ZqServerConnection> hostConnection = discovery->GetManualServerConnections().front();
      const std::string hostName = hostConnection->GetCommonName();
      EXPECT_NE(hostName, kHostAddress);
      EXPECT_TRUE(Settles([&] { return manage->tableView()->item(0, 1)->text().toStdString() == hostName; }))
          << "the row says '" << manage->tableView()->item(0, 1)->text().toStdString() << "'";
      window.Close(*manage);
      EXPECT_TRUE(Settles([&] { return strip->height() == 40; })) << "shown with two servers";
      const std::string storedAfterAdd = ZqKeyValueAtomicStore()
                                             .Load(ZqServerDiscovery::kManualServerStorage)
                                             .Get("servers")
                                             .GetValueList()[0]
                                             .GetString();
      EXPECT_EQ(storedAfterAdd, kHostAddress);

      // The host's picture, once fetched, in its tab.
      ZQLServerView* hostTab = strip->serverViews()[1];
      ASSERT_NE(hostTab->imageView(), nullptr);
      const QString pictureUrl = hostTab->imageView()->urlString();
      EXPECT_EQ(pictureUrl.toStdString(), "http://10.0.0.201:8081/com.brellix.ServerAvatar.png");
      ASSERT_TRUE(Settles([&] {
        return !hostTab->imageView()->downloading() && ImageCache::sharedInstance().imageForKey(pictureUrl);
      })) << "the picture came";
      EXPECT_EQ(hostTab->imageView()->geometry(), QRect((hostTab->width() - 40) / 2 + 1, 1, 38, 38))
          << "centred, a point inside the tab";

      // The fake server: a third tab, whose picture never comes.
      manage = window.OpenManageServers();
      ASSERT_NE(manage, nullptr);
      window.AddServer(*manage, kFakeAddress, 3);
      ASSERT_EQ(strip->serverViews().size(), 3u);
      ZQLServerView* fakeTab = nullptr;
      for (ZQLServerView* tab : strip->serverViews()) {
        if (tab != hostTab && tab != strip->serverViews().front()) fakeTab = tab;
      }
      ASSERT_NE(fakeTab, nullptr);
      ASSERT_NE(fakeTab->imageView(), nullptr);
      ASSERT_TRUE(Settles([&] { return !fakeTab->imageView()->downloading(); }));
      EXPECT_EQ(fakeTab->imageView()->image(),
                QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(256, 256).toImage())
          << "the placeholder stays";
      // However often the strip is rebuilt, the host's picture was asked for once.
      strip->reloadServers();
      EXPECT_NE(std::find(strip->serverViews().begin(), strip->serverViews().end(), hostTab),
                strip->serverViews().end())
          << "the host's tab stays";
      EXPECT_EQ(host.CountInLog(kPictureAsked), 1);
      // Removing the fake server drops its tab.
      ASSERT_EQ(manage->tableView()->rowCount(), 2);
      EXPECT_EQ(manage->tableView()->item(1, 0)->text().toStdString(), kFakeAddress);
      window.RemoveRow(*manage, 1);
      EXPECT_TRUE(Settles([&] { return strip->serverViews().size() == 2; }));
      EXPECT_EQ(manage->tableView()->rowCount(), 1);
      window.Close(*manage);

      // The tab's pixels are the host's picture (as curl fetches it) scaled into it.
      const fs::path avatar = scratch / "avatar.png";
      EXPECT_EQ(zqtest::RunForOutput("curl -s -o " + zqtest::Quoted(avatar.string()) + " -w '%{http_code}' " +
                                     zqtest::Quoted(pictureUrl.toStdString()))
                    .output,
                "200");
      const QImage picture(QString::fromStdString(avatar.string()));
      ASSERT_FALSE(picture.isNull());
      ZQLAsyncImageView* shown = hostTab->imageView();
      EXPECT_LT(window.ScreenDiffersFrom(*shown, shown->rect(), PictureInTab(picture, shown->size()), "tab"), 0.03);

      // The header names the server whose tab was chosen last.
      auto* header = main->findChild<QLabel*>("serverNameField");
      ASSERT_NE(header, nullptr);
      const std::string localName = header->text().toStdString();
      window.Click(*hostTab);
      EXPECT_TRUE(Settles([&] { return header->text().toStdString() == hostName; }))
          << "the header says '" << header->text().toStdString() << "'";
      window.Click(*strip->serverViews().front());
      EXPECT_TRUE(Settles([&] { return header->text().toStdString() == localName; }))
          << "the header says '" << header->text().toStdString() << "' after the switch to '" << localName << "'";

      // The host's tab lists its recordings with the thumbnails it hands out.
      window.Click(*hostTab);
      ASSERT_TRUE(Settles([&] { return browser->currentServer() && !browser->currentServer()->IsLocal(); }));
      EXPECT_TRUE(Settles([&] { return header->text().toStdString() == hostName; }));
      ZQLFileBrowserView* list = application.sourceBrowserPane()->fileBrowserView();
      ASSERT_TRUE(Settles([&] { return list->fileListModel()->rowCount() == kRecordings; }))
          << list->fileListModel()->rowCount() << " recordings listed";
      ASSERT_TRUE(Settles([&] {
        for (const auto& model : browser->files()) {
          if (!model->thumbnail()) return false;
        }
        return true;
      })) << "every thumbnail came";
      for (const auto& model : browser->files()) {
        EXPECT_EQ(Bytes(model->thumbnail()), window.HostThumbnail(model->path())) << model->path();
      }
      const auto first = browser->files().front();
      const QRect firstItem = list->visualRect(list->fileListModel()->index(0));
      EXPECT_LT(window.ScreenDiffersFrom(*list->viewport(), firstItem,
                                         ThumbnailInList(window.HostThumbnail(first->path())), "thumbnail", true),
                0.03)
          << first->path();

      // The host's relayed demo array is among the live sources.
      QListWidget* arrays = application.sourceBrowserPane()->arrayBrowserContainerView();
      EXPECT_TRUE(Settles([&] {
        for (int row = 0; row < arrays->count(); ++row) {
          if (arrays->item(row)->text().startsWith("VRC-Spiral64")) return true;
        }
        return false;
      })) << "the relayed demo array is listed; listed: "
          << [&] {
               std::string names;
               for (int row = 0; row < arrays->count(); ++row) names += arrays->item(row)->text().toStdString() + "; ";
               return names;
             }();

      // A recording made on the host (its External API records the demo array for a moment)
      // appears after the host's update, with nothing selected again.
      {
        ArraySideProcess recorder(network,
                                  {"/usr/bin/python3", "-u",
                                   std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/passthrough/"
                                                                "recording_server_commands.py",
                                   "policies", token},
                                  scratch / "recorder.log");
        ASSERT_TRUE(recorder.Started());
        EXPECT_EQ(recorder.WaitForLine("PHASE recording").rfind("PHASE recording", 0), 0u) << ReadFile(recorder.Log());
        // Not ended before the host has taken the stop: a recording left running is never listed.
        EXPECT_EQ(recorder.WaitForLine("STOPPED"), "STOPPED") << ReadFile(recorder.Log());
      }
      EXPECT_TRUE(Settles([&] { return list->fileListModel()->rowCount() == kRecordings + 1; }))
          << list->fileListModel()->rowCount() << " recordings listed";
      EXPECT_TRUE(Settles([&] {
        const auto files = browser->files();
        return std::all_of(files.begin(), files.end(), [](const auto& model) { return model->thumbnail() != nullptr; });
      })) << "with its thumbnail";
    }));

    // Started again: the host is there; chosen, it is removed (the browser goes back to this
    // computer without a word of a loss) and added again; then it hangs while its thumbnails
    // are fetched and ends.
    EXPECT_TRUE(RunProgram([&](ZqEngine& engine, ZQLCocoaApplication& application) {
      ZQLServerContainerView* strip = ServersWindow::Strip();
      ASSERT_NE(strip, nullptr);
      ASSERT_TRUE(Settles([&] { return strip->serverViews().size() == 2; })) << "the host is there again";
      auto* header = ServersWindow::Window()->findChild<QLabel*>("serverNameField");
      ASSERT_NE(header, nullptr);
      const std::string localName = header->text().toStdString();
      window.Click(*strip->serverViews()[1]);
      EXPECT_TRUE(Settles([&] { return header->text().toStdString() != localName; }));
      ZQLManageServersWindowController* manage = window.OpenManageServers();
      ASSERT_NE(manage, nullptr);
      ASSERT_EQ(manage->tableView()->rowCount(), 1);
      EXPECT_EQ(manage->tableView()->item(0, 0)->text().toStdString(), kHostAddress);
      // The host has told its name by now.
      const auto manual =
          FindModule<ZqStorageDiscoveryModule>(engine)->GetServerDiscovery()->GetManualServerConnections();
      ASSERT_EQ(manual.size(), 1u);
      EXPECT_NE(manual.front()->GetCommonName(), kHostAddress);
      EXPECT_EQ(manage->tableView()->item(0, 1)->text().toStdString(), manual.front()->GetCommonName());
      window.RemoveRow(*manage, 0);
      EXPECT_TRUE(Settles([&] { return strip->serverViews().size() == 1; })) << "its tab goes";
      EXPECT_TRUE(Settles([&] { return header->text().toStdString() == localName; }))
          << "the header says '" << header->text().toStdString() << "'";
      EXPECT_TRUE(Browser(application)->currentServer() && Browser(application)->currentServer()->IsLocal());
      EXPECT_EQ(manage->tableView()->rowCount(), 0);
      EXPECT_EQ(
          ZqKeyValueAtomicStore().Load(ZqServerDiscovery::kManualServerStorage).Get("servers").GetValueList().Size(),
          0u);
      EXPECT_EQ(Visible<QMessageBox>(), nullptr) << "the removed server is not lost";
      EXPECT_LE(window.AddServer(*manage, kHostAddress, 2), std::chrono::seconds(10));
      ASSERT_EQ(strip->serverViews().size(), 2u) << "its tab came again";
      window.Close(*manage);

      const auto browser = Browser(application);
      ZQLServerView* hostTab = strip->serverViews()[1];
      // The host hangs once it has listed its recordings, before the window asks for their
      // thumbnails; it then ends. The window is held meanwhile, so that the loss cannot take the
      // list away before every thumbnail has been tried.
      std::atomic<bool> frozen{false};
      browser->setRemoteArchiveFactory([&](std::shared_ptr<ZqServerConnection> connection) {
        return std::make_shared<ListingHook>(std::make_shared<RemoteArchive>(std::move(connection)),
                                             [&](std::size_t files) {
                                               if (files == kRecordings + 1 && !frozen.exchange(true)) host.Freeze();
                                             });
      });
      window.Click(*hostTab);
      ASSERT_TRUE(Settles([&] { return frozen.load() && browser->files().size() == kRecordings + 1; }))
          << "the recordings were listed, and their thumbnails asked for";
      std::vector<std::string> said;
      AnswerNextMessage(window.Display(), said);
      // The message boxes the window shows from here on.
      int shownBoxes = 0;
      std::set<QMessageBox*> visible;
      const auto look = [&] {
        std::set<QMessageBox*> now;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) now.insert(box);
        }
        for (QMessageBox* box : now) shownBoxes += visible.count(box) == 0 ? 1 : 0;
        visible = std::move(now);
      };
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, look);
      watch.start(20);
      // Each report of the connection's loss, and a mark on the main queue behind what the
      // window posts for it (its alert is posted twice over).
      std::atomic<int> reported{0};
      std::atomic<int> passed{0};
      const auto connections =
          FindModule<ZqStorageDiscoveryModule>(engine)->GetServerDiscovery()->GetManualServerConnections();
      ASSERT_EQ(connections.size(), 1u);
      const ZqScopedConnection reports = connections.front()->AddErrorCallback([&] {
        ++reported;
        ZQLCocoaDispatch::dispatchAsync([&] { ZQLCocoaDispatch::dispatchAsync([&] { ++passed; }); });
      });
      host.Kill();
      const std::string failed = "ZqTcpSocket::Connect failed in async connect to '10.0.0.201:8081': ";
      EXPECT_TRUE(log.WaitFor(failed)) << "a thumbnail asked for after the host went names it";
      EXPECT_GT(log.Count("Failed to load thumbnail for /"), 0u);

      // Its loss is said and the browser shows no source. A server entered by address stays in
      // the strip, and the discovery tries it again every ten seconds.
      EXPECT_TRUE(Settles([&] { return !said.empty(); }));
      EXPECT_EQ(said.empty() ? "" : said.front(), "Lost connection to server " + std::string(kHostAddress) + " / ");
      EXPECT_TRUE(Settles([&] { return !browser->detailsViewIsShown(); }));
      const std::size_t refused = log.Count("Connection failed to 10.0.0.201: Connection refused");
      EXPECT_TRUE(Settles([&] { return log.Count("Connection failed to 10.0.0.201: Connection refused") > refused; },
                          std::chrono::seconds(15)))
          << "tried again within a round";
      EXPECT_EQ(strip->serverViews().size(), 2u);
      // The loss is said once: neither a second report of it nor the failed retry says it again.
      EXPECT_TRUE(Settles([&] { return reported.load() >= 2 && passed.load() == reported.load(); }))
          << reported.load() << " reports, " << passed.load() << " passed";
      watch.stop();
      look();
      EXPECT_EQ(shownBoxes, 1) << reported.load() << " reports of the loss";
    }));
    if (::testing::Test::HasFailure()) {
      std::printf("The host's warnings and errors:\n%s",
                  zqtest::Run("grep -h -e ERROR -e WARNING " + zqtest::Quoted(host.Log().string())).output.c_str());
    }
    ZqProgramFftPlans::Keep(hostSettings);
    if (const char* keep = std::getenv("ZQ_KEEP_SCRATCH")) {
      std::filesystem::copy(
          scratch, keep, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Inside the namespaces of avahi-round-trip.sh, whose avahi-daemon runs under the host's name
// "zq-recorder", in a UTS namespace named "zq-desk", with the hosts file that resolves
// "zq-recorder.local".
void AnnouncedServerRoundTrip() {
  const ZqScopedXdgFolders hostFolders;
  const fs::path hostSettings = hostFolders.Path() / "data" / "Brellix" / fs::path(kHost).filename();
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  ZqProgramFftPlans::Seed(hostSettings);
  WriteClip(hostFolders.Path() / "desktop" / "Recordings" / "clip-01.vel", 1);
  // The host with a host name of its own, so that the window does not take its record for its
  // own machine's; it ends with its namespace.
  auto host = std::make_unique<zqtest::TestProcess>(
      std::vector<std::string>{"/usr/bin/unshare", "-u", "/bin/sh", "-c",
                               "hostname zq-recorder && exec " + zqtest::Quoted(kHost) + " --recording-server"},
      hostFolders.Path() / "host.log", true);
  std::string line;
  do {
    line = host->ReadLine(std::chrono::seconds(120));
  } while (!line.empty() && line.rfind("RECORDING SERVER ", 0) != 0);
  ASSERT_EQ(line, "RECORDING SERVER 8081") << ReadFile(hostFolders.Path() / "host.log");

  const ZqScopedXdgFolders windowFolders;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  ZqXvfbDisplay display(1600, 1000);
  ASSERT_TRUE(display.Started()) << display.Reason();
  ::setenv("DISPLAY", display.Display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const ZqImageUtil::ScopedImageFolder images{fs::path(ZQ_APP_DATA_DIR) / "images"};
  const fs::path scratch = windowFolders.Path() / "scratch";
  fs::create_directories(scratch);
  ServersWindow window(display, scratch);
  EXPECT_TRUE(RunProgram([&](ZqEngine&, ZQLCocoaApplication& application) {
    // The announcement brings the host: two servers, the strip shows.
    ZQLServerContainerView* strip = ServersWindow::Strip();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(Settles([&] { return strip->serverViews().size() == 2 && strip->height() == 40; }))
        << "the announced host's tab";
    ZQLServerView* hostTab = ServersWindow::Tab("zq-recorder");
    ASSERT_NE(hostTab, nullptr);
    ASSERT_NE(hostTab->imageView(), nullptr);
    EXPECT_EQ(hostTab->imageView()->urlString().toStdString(),
              "http://zq-recorder.local:8081/com.brellix.ServerAvatar.png");
    EXPECT_TRUE(Settles([&] {
      return !hostTab->imageView()->downloading() &&
             ImageCache::sharedInstance().imageForKey(hostTab->imageView()->urlString());
    })) << "its picture, from the host's .local name";
    const auto browser = Browser(application);
    window.Click(*hostTab);
    ASSERT_TRUE(Settles([&] { return browser->currentServer() && !browser->currentServer()->IsLocal(); }));
    EXPECT_TRUE(Settles([&] {
      return application.sourceBrowserPane()->fileBrowserView()->fileListModel()->rowCount() == 1;
    })) << "the host's recording";

    // The host's namespace ends: its loss is said, its record goes with it, and the browser
    // goes back to this computer's recordings.
    std::vector<std::string> said;
    AnswerNextMessage(window.Display(), said);
    host->Stop();
    EXPECT_TRUE(Settles([&] { return !said.empty(); }));
    EXPECT_EQ(said.empty() ? "" : said.front(), "Lost connection to server zq-recorder / ");
    EXPECT_TRUE(Settles([&] { return strip->serverViews().size() == 1 && strip->height() == 0; }))
        << "the strip goes with the second server";
    EXPECT_EQ(strip->selectedName().toStdString(), "Local disk");
    EXPECT_TRUE(browser->currentServer() && browser->currentServer()->IsLocal());
    EXPECT_TRUE(browser->serverHeader().localServer);
  }));
  ZqProgramFftPlans::Keep(hostSettings);
}

// The host found by its announcement through a real avahi-daemon, in network, mount and UTS
// namespaces of the test's own (avahi-round-trip.sh): its tab shows its picture fetched from
// its ".local" name, and when its namespace ends the loss is said and the browser goes back to
// "Local disk".
TEST(ZQLMainWindowServersTest, AnAnnouncedServerGetsItsTabUntilItsNamespaceEnds) {
  if (std::getenv("ZQ_AVAHI_ROUND_TRIP") != nullptr) {
    AnnouncedServerRoundTrip();
    return;
  }
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("avahi-daemon");
  ZQ_REQUIRE_TOOL("avahi-browse");
  ZQ_REQUIRE_TOOL("dbus-daemon");
  ZQ_REQUIRE_TOOL("hostname");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("mount");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_NAMESPACES("-rnmu");
  const ZqTestTempFolder folder;
  const fs::path hosts = folder / "hosts";
  std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n192.168.77.1 zq-recorder.local\n";
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  // avahi-daemon runs under the host's name, as on the host's machine; the window's test has a
  // name of its own.
  const std::string window =
      "hostname zq-desk && exec " + std::string(self) +
      " --gtest_filter=ZQLMainWindowServersTest.AnAnnouncedServerGetsItsTabUntilItsNamespaceEnds";
  const std::string session = "hostname zq-recorder && mount --bind " + zqtest::Quoted(hosts.string()) +
                              " /etc/hosts && exec sh " + std::string(ZQ_SOURCE_DIR) +
                              "/ZqFoundation/tests/data/network/dnssd/avahi-round-trip.sh unshare -u sh -c " +
                              zqtest::Quoted(window);
  const std::string output =
      zqtest::Run("unshare -rnmu sh -c " + zqtest::Quoted(session) + "; echo \"exit $?\"").output;
  ASSERT_EQ(output.find("exit 77"), std::string::npos) << "the DNS-SD daemons did not start:\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
}

}  // namespace

}  // namespace zqlmain_window_servers_test
