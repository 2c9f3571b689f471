/*
 * Shows the known servers as a row of tabs, lets the user add or remove servers by address, and
 * downloads URLs into files. The tab row follows the controller's list: reloadServers matches tabs
 * to servers by name, and a click hands the tab's index back to the controller. The dialog reads
 * its table from the discovery's manual servers and writes changes back to it, so rows and list
 * share one order. Widgets and network objects belong to the main thread; the discovery's signal
 * and the downloader's callers may be on another one and get there through ZQLCocoaDispatch.
 */
#include <shell/browser/panes/ZQLServerViews.h>

#include <shell/browser/controller/ZQLServerDiscoveryController.h>
#include <shell/controls/ImageCache.h>
#include <shell/controls/ZQLAsyncImageView.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// The computer icon of the local server's tab, drawn at 256 x 256.
QImage LocalServerImage(const QStyle& style) {
  return style.standardIcon(QStyle::SP_ComputerIcon).pixmap(256, 256).toImage();
}

// What a remote server's tab shows until its picture has come, and when it has none.
QImage RemoteServerPlaceholder(const QStyle& style) {
  return style.standardIcon(QStyle::SP_DriveNetIcon).pixmap(256, 256).toImage();
}

}  // namespace

// The width given here fixes the widest a tab may be, a third of it, and later resizes do not
// change that limit. The theme's colours are also read once, here.
ZQLServerContainerView::ZQLServerContainerView(std::shared_ptr<ZQLServerDiscoveryController> controller, int width,
                                               QWidget* parent)
    : QWidget(parent), mController(std::move(controller)), mMaxTabSize(width / 3.0) {
  setObjectName("serverContainerView");
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mSelectedColor = ZQLQtTheme::Color(theme.tabViewSelectedColor());
  mUnselectedColor = ZQLQtTheme::Color(theme.tabViewUnselectedColor());
  mBackgroundColor = ZQLQtTheme::Color(theme.tabViewBackgroundColor());
}

// With a limit of 300 and a view 900 wide, two servers get 300 each and four get 225. No servers
// gives the limit itself, which avoids a division by zero.
double ZQLServerContainerView::TabWidth(std::size_t count) const {
  if (count == 0) return mMaxTabSize;
  return std::min(mMaxTabSize, static_cast<double>(width()) / static_cast<double>(count));
}

// Returns the view the tab should show: the current one, or a new one without a parent that the
// caller must place. Null means a remote server without a picture address, and reloadServers then
// leaves the tab's image view as it is.
ZQLAsyncImageView* ZQLServerContainerView::ImageForIndex(std::size_t index, ZQLAsyncImageView* current) const {
  const bool local = mController->isLocalAt(index);
  // A local server's picture comes from the widget style, so the controller is not asked for an
  // address.
  const QString url = local ? QString() : QString::fromStdString(mController->imageUrlForIndex(index));
  if (!local && url.isEmpty()) return nullptr;
  // A tab that shows the picture, or is fetching it, keeps its view: the picture is not fetched
  // twice. One whose fetch failed tries again.
  if (current != nullptr && current->urlString() == url &&
      (local || current->downloading() || ImageCache::sharedInstance().imageForKey(url))) {
    return current;
  }
  auto* view = new ZQLAsyncImageView();
  view->setObjectName("serverImageView");
  view->setToolTip(QString::fromStdString(mController->nameForIndex(index)));
  if (local) {
    view->setImage(LocalServerImage(*style()));
  } else {
    view->downloadImageFromURL(url, RemoteServerPlaceholder(*style()));
  }
  return view;
}

// Tabs are reused by name and put in the controller's order. With tabs A, B, C and a new list C,
// A, D, tab B is removed, C moves to index 0, A to index 1, and D gets a new tab at index 2.
void ZQLServerContainerView::reloadServers() {
  if (!mController) return;
  const std::size_t count = mController->serverCount();
  std::vector<QString> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(QString::fromStdString(mController->nameForIndex(i)));
  // The tabs of servers that left.
  std::vector<ZQLServerView*> kept;
  // The name is kept in the tool tip, which serves as the tab's key throughout this class.
  // mServerViews still lists the removed tabs until it is replaced further down.
  for (ZQLServerView* tab : mServerViews) {
    if (std::find(names.begin(), names.end(), tab->toolTip()) == names.end()) {
      tab->removeFromSuperview();
    } else {
      kept.push_back(tab);
    }
  }
  const double tabWidth = TabWidth(count);
  std::vector<ZQLServerView*> tabs;
  for (std::size_t i = 0; i < count; ++i) {
    // A tab already given to an earlier server is passed over, so two servers of one name end up
    // with two different tabs.
    const auto existing = std::find_if(kept.begin(), kept.end(), [&](ZQLServerView* tab) {
      return tab->toolTip() == names[i] && std::find(tabs.begin(), tabs.end(), tab) == tabs.end();
    });
    ZQLServerView* tab = existing != kept.end() ? *existing : nullptr;
    ZQLAsyncImageView* picture = ImageForIndex(i, tab != nullptr ? tab->imageView() : nullptr);
    // Each left edge is rounded from the exact position, so rounding errors do not add up: three
    // tabs of 333.33 start at 0, 333 and 667.
    const QRect frame(static_cast<int>(std::lround(i * tabWidth)), 0, static_cast<int>(std::lround(tabWidth)),
                      height());
    if (tab == nullptr) {
      tab = new ZQLServerView(this);
      tab->setToolTip(names[i]);
      tab->setDelegate(this);
      tab->setGeometry(frame);
      tab->show();
    } else {
      tab->setGeometry(frame);
    }
    // The picture can be the view the tab already has, so setImageView must cope with being given
    // its own view again.
    if (picture != nullptr) tab->setImageView(picture);
    tab->setObjectName(QString("serverView%1").arg(i));
    // viewWasClicked passes this ID to the controller as a server index, so reused tabs have to be
    // renumbered on every reload too.
    tab->setViewID(static_cast<int64_t>(i));
    tabs.push_back(tab);
  }
  // A second tab of the same name (two servers of one name share it) is not kept twice.
  for (ZQLServerView* tab : kept) {
    if (std::find(tabs.begin(), tabs.end(), tab) == tabs.end()) tab->removeFromSuperview();
  }
  // The new tabs are in place before the controller is told of a selection below, so a call back
  // from it finds them.
  mServerViews = std::move(tabs);
  // The selection follows the name, not the position. If the server only moved, mSelectedIndex is
  // adjusted and the controller is not called; of two equal names the first one wins.
  const auto selected = std::find_if(mServerViews.begin(), mServerViews.end(),
                                     [this](ZQLServerView* tab) { return tab->toolTip() == mSelectedName; });
  if (selected != mServerViews.end()) {
    mSelectedIndex = (*selected)->viewID();
  } else {
    // The selected server is gone, or none was chosen yet: the first tab takes over and the
    // controller hears of it. With no tabs the old name stays, so a later reload that lists that
    // server selects it again.
    mSelectedIndex = 0;
    if (!mServerViews.empty()) {
      mSelectedName = mServerViews.front()->toolTip();
      mController->clickedIndex(0);
    }
  }
  update();
}

// Takes the same path as a click on the tab. Throws std::out_of_range for a negative index or one
// past the last tab, which includes 0 when there are no tabs.
void ZQLServerContainerView::selectIndex(int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(mServerViews.size())) {
    throw std::out_of_range("-[ZQLServerContainerView selectIndex:] index out of bounds");
  }
  viewWasClicked(mServerViews[static_cast<std::size_t>(index)]);
}

// The index counts in the controller's list, which may be newer than the tabs. If the tab there
// does not carry the server's name, just the name is stored and the controller told; the next
// reloadServers then finds the right tab by that name.
void ZQLServerContainerView::selectServerAt(std::size_t index) {
  if (index < mServerViews.size() && mServerViews[index]->toolTip().toStdString() == mController->nameForIndex(index)) {
    selectIndex(static_cast<int64_t>(index));
    return;
  }
  mSelectedName = QString::fromStdString(mController->nameForIndex(index));
  mController->clickedIndex(index);
}

// Index and name are stored before the controller is called, so a reload started from clickedIndex
// keeps this selection.
void ZQLServerContainerView::viewWasClicked(ZQLServerView* view) {
  if (!mController || view == nullptr) return;
  mSelectedIndex = view->viewID();
  mSelectedName = view->toolTip();
  mController->clickedIndex(static_cast<std::size_t>(mSelectedIndex));
  update();
}

// Uses the same width and rounding as reloadServers, so a resize leaves the tabs where a reload
// would put them.
void ZQLServerContainerView::LayOutTabs() {
  if (!mController) return;
  const double tabWidth = TabWidth(mController->serverCount());
  for (std::size_t k = 0; k < mServerViews.size(); ++k) {
    mServerViews[k]->setGeometry(static_cast<int>(std::lround(k * tabWidth)), 0,
                                 static_cast<int>(std::lround(tabWidth)), height());
  }
}

void ZQLServerContainerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size() != event->oldSize()) LayOutTabs();
}

void ZQLServerContainerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), mBackgroundColor);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // At least one tab is painted, so an empty view still shows a tab shape and the width is not
  // divided by zero.
  const std::size_t tabs = std::max<std::size_t>(mServerViews.size(), 1);
  const double tabWidth = std::min(mMaxTabSize, static_cast<double>(width()) / static_cast<double>(tabs));
  const double h = height();
  for (std::size_t q = 0; q < tabs; ++q) {
    const QColor fill = static_cast<int64_t>(q) == mSelectedIndex ? mSelectedColor : mUnselectedColor;
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(q * tabWidth, 0, tabWidth, h), 2, 2);
    // Only the top keeps its rounded corners.
    painter.fillRect(QRectF(q * tabWidth, std::min(10.0, h), tabWidth, std::max(0.0, h - 10)), fill);
  }
}

// The dialog starts without a discovery: until setDiscovery gives it one, the table stays empty
// and valid addresses are not added.
ZQLManageServersWindowController::ZQLManageServersWindowController(QWidget* parent) : QDialog(parent) {
  setObjectName("manageServersWindow");
  setWindowTitle("Manage Servers");
  auto* column = new QVBoxLayout(this);
  mTable = new QTableWidget(0, 2, this);
  mTable->setObjectName("tableView");
  mTable->setHorizontalHeaderLabels({"Address", "Name"});
  mTable->horizontalHeader()->setStretchLastSection(true);
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  column->addWidget(mTable);
  mPopover = new QFrame(this);
  mPopover->setObjectName("addServerPopover");
  mPopover->setFrameShape(QFrame::StyledPanel);
  auto* popoverRow = new QHBoxLayout(mPopover);
  mAddress = new QLineEdit(mPopover);
  mAddress->setObjectName("serverPopoverTextField");
  mAddress->setPlaceholderText("XX.XX.XX.XX");
  auto* connectButton = new QPushButton("Connect", mPopover);
  connectButton->setObjectName("connectButton");
  popoverRow->addWidget(mAddress, 1);
  popoverRow->addWidget(connectButton);
  mPopover->hide();
  column->addWidget(mPopover);
  auto* buttons = new QHBoxLayout();
  mAdd = new QPushButton("+", this);
  mAdd->setObjectName("addButton");
  mRemove = new QPushButton("-", this);
  mRemove->setObjectName("removeButton");
  mRemove->setEnabled(false);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("closeButton");
  buttons->addWidget(mAdd);
  buttons->addWidget(mRemove);
  buttons->addStretch(1);
  buttons->addWidget(close);
  column->addLayout(buttons);
  // Return in the address field connects, and only that: a dialog's buttons would otherwise
  // take the same key press once the field's handler returns (after a refusal's alert too).
  for (QPushButton* button : {connectButton, mAdd, mRemove, close}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(mAdd, &QPushButton::clicked, this, [this] {
    mPopover->show();
    mAddress->setFocus();
  });
  connect(connectButton, &QPushButton::clicked, this, [this] { connectButtonClicked(); });
  connect(mAddress, &QLineEdit::returnPressed, this, [this] { connectButtonClicked(); });
  connect(mRemove, &QPushButton::clicked, this, [this] { removeButtonClicked(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(mTable, &QTableWidget::itemSelectionChanged, this,
          [this] { mRemove->setEnabled(!mTable->selectionModel()->selectedRows().isEmpty()); });
}

namespace {

// A common name equal to the address tells the user nothing new, so it counts as not identified,
// like an empty one.
QString NameCell(const ZqServerConnection& connection) {
  const std::string address = connection.GetHostName();
  const std::string name = connection.GetCommonName();
  return name.empty() || name == address ? QString("Could not identify server") : QString::fromStdString(name);
}

}  // namespace

// May be called again with another discovery, or with null, which empties the table.
void ZQLManageServersWindowController::setDiscovery(std::shared_ptr<ZqServerDiscovery> discovery) {
  // The old subscription goes first, so the previous discovery no longer reports to this dialog
  // once mDiscovery has changed.
  mServersChanged = ZqScopedConnection();
  mDiscovery = std::move(discovery);
  mRemove->setEnabled(false);
  if (mDiscovery) {
    // Fires on any thread, maybe with the discovery's locks held: the table is read on the main
    // thread.
    const QPointer<ZQLManageServersWindowController> self(this);
    mServersChanged = ZqScopedConnection::Create(
        mDiscovery->ConnectToServersChanged([self](const std::vector<std::shared_ptr<ZqServer>>&) {
          ZQLCocoaDispatch::dispatchAsync([self] {
            // The dialog may be destroyed while the task waits for the main thread; the guarded
            // pointer is then null.
            if (self) self->refreshNames();
          });
        }));
  }
  reloadTable();
}

// Builds all rows anew, which also drops the selection. refreshNames avoids this when just names
// have changed.
void ZQLManageServersWindowController::reloadTable() {
  mTable->setRowCount(0);
  if (!mDiscovery) return;
  const auto connections = mDiscovery->GetManualServerConnections();
  mTable->setRowCount(static_cast<int>(connections.size()));
  for (int row = 0; row < static_cast<int>(connections.size()); ++row) {
    mTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(connections[row]->GetHostName())));
    mTable->setItem(row, 1, new QTableWidgetItem(NameCell(*connections[row])));
  }
}

// Keeps rows and selection as long as the addresses are the same in the same order, and replaces
// the name cells that differ. Addresses a, b against a, b update names; against b, a the whole
// table is reloaded.
void ZQLManageServersWindowController::refreshNames() {
  if (!mDiscovery) return;
  const auto connections = mDiscovery->GetManualServerConnections();
  bool same = mTable->rowCount() == static_cast<int>(connections.size());
  for (int row = 0; same && row < mTable->rowCount(); ++row) {
    const QTableWidgetItem* address = mTable->item(row, 0);
    same = address != nullptr && address->text().toStdString() == connections[row]->GetHostName();
  }
  if (!same) {
    reloadTable();
    return;
  }
  for (int row = 0; row < mTable->rowCount(); ++row) {
    const QString name = NameCell(*connections[row]);
    if (mTable->item(row, 1) == nullptr || mTable->item(row, 1)->text() != name) {
      mTable->setItem(row, 1, new QTableWidgetItem(name));
    }
  }
}

// The address row closes even when the text is refused, but the text stays in the field, so
// pressing + again lets the user correct it. It is cleared once a server was added.
void ZQLManageServersWindowController::connectButtonClicked() {
  mPopover->hide();
  const std::string text = mAddress->text().toStdString();
  if (!ValidateIPv4Text(text)) {
    const QString title = "IP address was not valid";
    const QString informative = "Please provide IPv4 address with this format: \"XX.XX.XX.XX\" ";
    // A set mAlert takes the place of the message box, which would block here until it is closed.
    if (mAlert) {
      mAlert(title, informative);
    } else {
      QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
      box.setInformativeText(informative);
      box.exec();
    }
    return;
  }
  if (!mDiscovery) return;
  mDiscovery->AddManualServer(text, true);
  mAddress->clear();
  reloadTable();
}

void ZQLManageServersWindowController::removeButtonClicked() {
  if (!mDiscovery) return;
  std::set<int> rows;
  for (const QModelIndex& index : mTable->selectionModel()->selectedRows()) rows.insert(index.row());
  // Names are looked up in one snapshot taken before the first removal, so row numbers keep their
  // meaning: removing rows 0 and 2 of a, b, c removes a and c, although c has moved up by then.
  const auto snapshot = mDiscovery->GetManualServerConnections();
  for (const int row : rows) {
    // The list may have become shorter since the table was filled.
    if (row >= 0 && row < static_cast<int>(snapshot.size()))
      mDiscovery->RemoveManualServer(snapshot[row]->GetHostName());
  }
  reloadTable();
}

namespace {

// One transfer of the main thread's network access; the counts are read from the task thread.
class QtUrlTransfer : public ZQLSourceBrowserViewController::UrlTransfer {
 public:
  int64_t bytesReceived() const override { return received.load(); }
  int64_t bytesExpected() const override { return expected.load(); }
  // Can be called from another thread, since the abort is posted to the main one. Aborting makes
  // the reply finish with an error, so the transfer's done callback still runs. Once the reply is
  // deleted, this does nothing.
  void cancel() override {
    ZQLCocoaDispatch::dispatchAsync([reply = reply] {
      if (reply) reply->abort();
    });
  }

  std::atomic<int64_t> received{0};
  std::atomic<int64_t> expected{0};
  QPointer<QNetworkReply> reply;
};

// Created on first use and owned by the application object, so the first call must come on the
// main thread while that object exists.
QNetworkAccessManager& Network() {
  static QNetworkAccessManager* manager = new QNetworkAccessManager(qApp);
  return *manager;
}

}  // namespace

// The returned function blocks until the request has started, not until it ends. On success done
// gets the path of the finished file and an empty error, otherwise an empty path and the error
// text.
ZQLSourceBrowserViewController::UrlDownloader ZQLQtUrlDownloader() {
  return [](const std::string& url, const std::string& destinationFolder, int timeoutMilliseconds,
            std::function<void(std::string, std::string)> done)
             -> std::shared_ptr<ZQLSourceBrowserViewController::UrlTransfer> {
    auto transfer = std::make_shared<QtUrlTransfer>();
    ZQLCocoaDispatch::dispatchSync([&] {
      auto file = std::make_shared<QTemporaryFile>(QString::fromStdString(destinationFolder) + "/.download-XXXXXX");
      // On success the file is left for the receiver of done, so it must outlive this object; the
      // failure path below deletes it itself.
      file->setAutoRemove(false);
      if (!file->open()) {
        // In this case done runs before the caller has the transfer in hand, and there is no reply
        // to cancel.
        done("", "The download cannot be written into " + destinationFolder);
        return;
      }
      QNetworkRequest request(QUrl(QString::fromStdString(url)));
      // Qt counts this time from the last bytes passed, so a long download that keeps moving is
      // not cut off.
      request.setTransferTimeout(timeoutMilliseconds);
      QNetworkReply* reply = Network().get(request);
      transfer->reply = reply;
      // Data goes to disk as it arrives instead of gathering in memory. The handlers share the
      // file and so keep it open as long as they need it.
      QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file] { file->write(reply->readAll()); });
      QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                       [weak = std::weak_ptr<QtUrlTransfer>(transfer)](qint64 received, qint64 total) {
                         const auto counts = weak.lock();
                         if (!counts) return;
                         counts->received = received;
                         // Qt reports -1 for an unknown size, which is stored as 0.
                         counts->expected = total > 0 ? total : 0;
                       });
      QObject::connect(reply, &QNetworkReply::finished, reply, [reply, file, done] {
        // Takes the bytes that came after the last readyRead.
        file->write(reply->readAll());
        file->close();
        // A reply without an HTTP status gives 0 here and so counts as failed, like any status
        // outside 200 to 299.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        std::string error;
        if (reply->error() != QNetworkReply::NoError) {
          error = reply->errorString().toStdString();
        } else if (status < 200 || status > 299) {
          error = "The server answered with status " + std::to_string(status);
        }
        const std::string path = file->fileName().toStdString();
        if (!error.empty()) QFile::remove(file->fileName());
        // The reply is still sending its signal, so it must not be deleted at once.
        reply->deleteLater();
        done(error.empty() ? path : "", error);
      });
    });
    return transfer;
  };
}
