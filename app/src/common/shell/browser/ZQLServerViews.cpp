/*
 * Holds two widgets that show servers and a plain URL download built on Qt's network classes. The
 * tab strip and the manual-server dialog rebuild their entries from the controller or the
 * discovery on each reload, so a tab or row number refers to the list as it was read then. The
 * downloader may be called from a task thread: it starts the request on the main thread, collects
 * the reply in a temporary file inside the destination folder and hands either that file's path or
 * an error to the done callback.
 */
#include <shell/browser/ZQLServerViews.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLServerDiscoveryController.h>

#include <core/serverclient/connection/ZqServerConnection.h>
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
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <set>

ZQLServerContainerView::ZQLServerContainerView(std::shared_ptr<ZQLServerDiscoveryController> controller,
                                               QWidget* parent)
    : QWidget(parent), mController(std::move(controller)) {
  setObjectName("serverContainerView");
  mLayout = new QHBoxLayout(this);
  mLayout->setContentsMargins(2, 2, 2, 2);
  mLayout->setSpacing(2);
  // The stretch stays the last item. reloadServers inserts each tab at its own index, in front of
  // it, which keeps the tabs to the left.
  mLayout->addStretch(1);
}

void ZQLServerContainerView::reloadServers() {
  for (QToolButton* view : mServerViews) delete view;
  mServerViews.clear();
  // Without a controller the strip stays empty, since the old tabs are already gone.
  if (!mController) return;
  const std::size_t count = mController->serverCount();
  const int selected = mController->selectedIndex();
  for (std::size_t i = 0; i < count; ++i) {
    const QString name = QString::fromStdString(mController->nameForIndex(i));
    auto* tab = new QToolButton(this);
    tab->setObjectName(QString("serverView%1").arg(i));
    tab->setCheckable(true);
    // The selected index is -1 when the selected server is not in the list, and then no tab is
    // checked.
    tab->setChecked(static_cast<int>(i) == selected);
    tab->setToolTip(name);
    tab->setText(name);
    tab->setToolButtonStyle(mController->isLocalAt(i) ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextOnly);
    if (mController->isLocalAt(i)) tab->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    // A third of the strip's present width, but at least 80 pixels: a strip of 300 gives 100, one
    // of 150 gives 80.
    tab->setMaximumWidth(std::max(80, width() / 3));
    const int index = static_cast<int>(i);
    connect(tab, &QToolButton::clicked, this, [this, index] { selectIndex(index); });
    mLayout->insertWidget(static_cast<int>(i), tab);
    mServerViews.push_back(tab);
  }
}

void ZQLServerContainerView::selectIndex(int index) {
  if (!mController || index < 0) return;
  mController->clickedIndex(static_cast<std::size_t>(index));
  // A click toggles a checkable button by itself, and the controller ignores a click on the server
  // already selected. Rebuilding the tabs makes the check marks follow the controller again.
  reloadServers();
}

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
  connect(mAdd, &QPushButton::clicked, this, [this] {
    mPopover->show();
    mAddress->setFocus();
  });
  connect(connectButton, &QPushButton::clicked, this, [this] { connectButtonClicked(); });
  connect(mAddress, &QLineEdit::returnPressed, this, [this] { connectButtonClicked(); });
  connect(mRemove, &QPushButton::clicked, this, [this] { removeButtonClicked(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Removal needs at least one selected row, so the button follows the selection.
  connect(mTable, &QTableWidget::itemSelectionChanged, this,
          [this] { mRemove->setEnabled(!mTable->selectionModel()->selectedRows().isEmpty()); });
}

// A null discovery is accepted and leaves the table empty.
void ZQLManageServersWindowController::setDiscovery(std::shared_ptr<ZqServerDiscovery> discovery) {
  mDiscovery = std::move(discovery);
  mRemove->setEnabled(false);
  reloadTable();
}

void ZQLManageServersWindowController::reloadTable() {
  // Dropping to zero rows deletes the old items, which the table owns; the new items below pass
  // into its ownership as well.
  mTable->setRowCount(0);
  if (!mDiscovery) return;
  const auto connections = mDiscovery->GetManualServerConnections();
  mTable->setRowCount(static_cast<int>(connections.size()));
  for (int row = 0; row < static_cast<int>(connections.size()); ++row) {
    const std::string address = connections[row]->GetHostName();
    const std::string name = connections[row]->GetCommonName();
    mTable->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(address)));
    // An empty common name, or one that merely repeats the address, means that the server has not
    // told its name.
    mTable->setItem(row, 1,
                    new QTableWidgetItem(name.empty() || name == address ? QString("Could not identify server")
                                                                         : QString::fromStdString(name)));
  }
}

void ZQLManageServersWindowController::connectButtonClicked() {
  // The popover closes before the text is checked. A refused address stays in the field and is
  // there again when the popover is reopened; only an accepted one is cleared.
  mPopover->hide();
  const std::string text = mAddress->text().toStdString();
  if (!ValidateIPv4Text(text)) {
    const QString title = "IP address was not valid";
    const QString informative = "Please provide IPv4 address with this format: \"XX.XX.XX.XX\" ";
    // A set mAlert takes the place of the message box, whose exec would block here until the user
    // answers.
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
  // The rows are positions in this list, so it is read once, before the first removal. Read again
  // after each removal, the list would have moved up: with rows 0 and 1 selected, removing row 0
  // would put the third server at row 1. Rows beyond the end of the snapshot are skipped.
  const auto snapshot = mDiscovery->GetManualServerConnections();
  for (const int row : rows) {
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
  void cancel() override {
    // The reply belongs to the main thread, so the abort is sent there. The closure carries a copy
    // of the QPointer, which turns null once the reply is deleted, so a late cancel does nothing.
    // Aborting makes the reply emit finished, and through that the done callback still runs.
    ZQLCocoaDispatch::dispatchAsync([reply = reply] {
      if (reply) reply->abort();
    });
  }

  std::atomic<int64_t> received{0};
  std::atomic<int64_t> expected{0};
  QPointer<QNetworkReply> reply;
};

QNetworkAccessManager& Network() {
  // Created by the first request, which runs inside dispatchSync, so the manager lives on the main
  // thread; qApp owns it.
  static QNetworkAccessManager* manager = new QNetworkAccessManager(qApp);
  return *manager;
}

}  // namespace

ZQLSourceBrowserViewController::UrlDownloader ZQLQtUrlDownloader() {
  return [](const std::string& url, const std::string& destinationFolder, int timeoutMilliseconds,
            std::function<void(std::string, std::string)> done)
             -> std::shared_ptr<ZQLSourceBrowserViewController::UrlTransfer> {
    auto transfer = std::make_shared<QtUrlTransfer>();
    // The block may capture by reference because the caller waits until it has run. The main
    // thread must therefore not be waiting for the caller at this point.
    ZQLCocoaDispatch::dispatchSync([&] {
      // The temporary file lies in the destination folder, so the later rename to the final name
      // stays on one file system.
      auto file = std::make_shared<QTemporaryFile>(QString::fromStdString(destinationFolder) + "/.download-XXXXXX");
      // The file has to outlive this object when the download succeeds; the finished handler
      // removes it by hand after an error.
      file->setAutoRemove(false);
      if (!file->open()) {
        // Here done runs before the downloader has returned, so a caller must not hold a lock that
        // its callback takes.
        done("", "The download cannot be written into " + destinationFolder);
        return;
      }
      QNetworkRequest request(QUrl(QString::fromStdString(url)));
      request.setTransferTimeout(timeoutMilliseconds);
      QNetworkReply* reply = Network().get(request);
      transfer->reply = reply;
      // Each chunk is written as it arrives, so a large recording does not pile up in memory.
      QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file] { file->write(reply->readAll()); });
      QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                       [weak = std::weak_ptr<QtUrlTransfer>(transfer)](qint64 received, qint64 total) {
                         // The counts are updated only as long as the caller keeps the transfer.
                         const auto counts = weak.lock();
                         if (!counts) return;
                         counts->received = received;
                         // Qt reports -1 for an unknown total. It is stored as 0, which readers
                         // take as "no percentage possible".
                         counts->expected = total > 0 ? total : 0;
                       });
      QObject::connect(reply, &QNetworkReply::finished, reply, [reply, file, done] {
        // Takes the bytes that came after the last readyRead, before the file is closed.
        file->write(reply->readAll());
        file->close();
        // A reply without an HTTP status gives 0 here, which falls outside 200 to 299 and counts
        // as a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        std::string error;
        if (reply->error() != QNetworkReply::NoError) {
          error = reply->errorString().toStdString();
        } else if (status < 200 || status > 299) {
          error = "The server answered with status " + std::to_string(status);
        }
        const std::string path = file->fileName().toStdString();
        if (!error.empty()) QFile::remove(file->fileName());
        // The reply is still emitting its signal, so it is deleted later by the event loop and not
        // here.
        reply->deleteLater();
        done(error.empty() ? path : "", error);
      });
    });
    return transfer;
  };
}
