/*
 * Shows a server's configuration pages in a tabbed, window-modal dialog. A request is either a
 * list of pages, one tab each, or legacy, with three fixed views. Navigation in the listed pages
 * and in the legacy recording view passes through decideNavigation, which lets it go on, sends it
 * to a tab or turns it into a download; the other two legacy views have no policy. The Close
 * button, a connection error and serverConnectionDown all end in closeAndDisconnect, which also
 * lets go of the connection.
 */
#include <shell/webview/ZQLServerConfigWindows.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLServerConfigRules.h>

#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/connection/ZqServerDeviceDescription.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <filesystem>
#include <utility>

namespace rules = ZQLServerConfigRules;

ZQLServerConfigPage::ZQLServerConfigPage(QWebEngineProfile* profile, Policy policy, QObject* parent)
    : QWebEnginePage(profile, parent), mPolicy(std::move(policy)) {}

// Without a policy each navigation is allowed. Returning false keeps the current page in place.
bool ZQLServerConfigPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return !mPolicy || mPolicy(url, this);
}

void ZQLServerConfigPage::javaScriptAlert(const QUrl&, const QString& message) {
  if (alertDisplay) {
    alertDisplay(message);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString(), message, QMessageBox::Ok, QWebEngineView::forPage(this));
  box.button(QMessageBox::Ok)->setText("OK");
  box.exec();
}

// The script gets true only for OK; Cancel or closing the box gives false. confirmDisplay, when
// set, answers instead of the box.
bool ZQLServerConfigPage::javaScriptConfirm(const QUrl&, const QString& message) {
  if (confirmDisplay) return confirmDisplay(message);
  QMessageBox box(QMessageBox::Information, QString(), message, QMessageBox::Ok | QMessageBox::Cancel,
                  QWebEngineView::forPage(this));
  box.button(QMessageBox::Ok)->setText("OK");
  box.button(QMessageBox::Cancel)->setText("Cancel");
  return box.exec() == QMessageBox::Ok;
}

ZQLServerConfigController::ZQLServerConfigController(const ZQLWebComponents::ServerConfigRequest& request,
                                                     QWidget* parent)
    : QDialog(parent), mRequest(request) {
  setObjectName(request.legacy ? "legacyServerConfigWindow" : "serverConfigWindow");
  setWindowTitle("Server Configuration");
  setWindowModality(Qt::WindowModal);
  mProfile = new QWebEngineProfile(this);  // off the record: nothing of the pages is kept
  mProfile->setHttpUserAgent(kUserAgent);
  auto* column = new QVBoxLayout(this);
  mTabs = new QTabWidget(this);
  mTabs->setObjectName("tabView");
  column->addWidget(mTabs, 1);
  auto* buttons = new QHBoxLayout();
  mUpload = new QPushButton("Upload New Software...", this);
  mUpload->setObjectName("uploadNewSoftwareButton");
  mOpenInBrowser = new QPushButton("Open in Browser", this);
  mOpenInBrowser->setObjectName("openInBrowserButton");
  auto* close = new QPushButton("Close", this);
  close->setObjectName("closeButton");
  buttons->addWidget(mUpload);
  buttons->addWidget(mOpenInBrowser);
  buttons->addStretch(1);
  buttons->addWidget(close);
  column->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, [this] { closeAndDisconnect(); });
  resize(900, 640);

  const std::shared_ptr<ZqServerConnection>& connection = mRequest.connection;
  const std::shared_ptr<ZqServerDeviceDescription> description = connection ? connection->GetDescription() : nullptr;
  const std::string hardware = description ? description->serverHardware : "";
  if (connection) {
    // The error callback only queues the close. The guarded pointer covers the time in between: if
    // the window is deleted before the queued call runs, self is null and nothing happens.
    const QPointer<ZQLServerConfigController> self(this);
    mActiveConnection = connection->AddErrorCallback([self] {
      ZQLCocoaDispatch::dispatchAsync([self] {
        if (self) self->closeAndDisconnect();
      });
    });
  }
  if (!mRequest.legacy) {
    for (const auto& [title, address] : mRequest.pages) {
      // mPages, mViews and the tabs grow together here, so one index names the same page in all
      // three. The Route case in decideNavigation relies on that.
      mPages.push_back(Resolve(address));
      QWebEngineView* view = CreateWebView(QString::fromStdString(mPages.back()));
      mTabs->addTab(view, QString::fromStdString(title));
    }
    mUpload->setEnabled(!rules::isMacServer(hardware));
    mOpenInBrowser->setVisible(!mRequest.openInBrowserUrl.empty());
    // The address is resolved at the click, with the connection as it is then.
    connect(mOpenInBrowser, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl(QString::fromStdString(Resolve(mRequest.openInBrowserUrl)))); });
    return;
  }
  // An older server: its fixed pages on port 8080.
  mOpenInBrowser->hide();
  const std::string version = description ? description->serverVersion : "";
  const std::string device = description ? description->deviceName : "";
  const rules::LegacyPages pages = rules::legacyPages(
      connection ? connection->GetProtocol() : "http:", connection ? connection->GetHostName() : "", version);
  auto* status = new QWebEngineView(this);
  status->setPage(new ZQLServerConfigPage(mProfile, nullptr, status));
  auto* clock = new QWebEngineView(this);
  clock->setPage(new ZQLServerConfigPage(mProfile, nullptr, clock));
  mRecordView = new QWebEngineView(this);
  mRecordView->setPage(new ZQLServerConfigPage(
      mProfile, [this](const QUrl& url, QWebEnginePage* page) { return decideNavigation(url, page); }, mRecordView));
  // This order differs from that of the tabs: clock is mViews[1] but the third tab, so in legacy
  // mode a view index is not a tab index.
  mViews = {status, clock, mRecordView};
  mTabs->addTab(status, "System Status");
  mTabs->addTab(mRecordView, "Recording");
  mTabs->addTab(clock, "Time");
  if (rules::isMacServer(hardware)) {
    clock->setHtml("Mac server not supported for time sync operations");
    mUpload->setEnabled(false);
  } else {
    clock->load(QUrl(QString::fromStdString(pages.clock)));
    mUpload->setEnabled(true);
  }
  // A server that is not full gets pages.noLive in the recording view, a notice in place of the
  // status, and tab 1, Recording, in front.
  if (rules::isFullServer(version, device)) {
    status->load(QUrl(QString::fromStdString(pages.status)));
    mRecordView->load(QUrl(QString::fromStdString(pages.full)));
  } else {
    mRecordView->load(QUrl(QString::fromStdString(pages.noLive)));
    status->setHtml("System status only available on server version 2.3.25 and later");
    mTabs->setCurrentIndex(1);
  }
}

// Each page is a child of its view and uses mProfile, which Qt WebEngine requires to outlive its
// pages. Left to the parent's cleanup of its children, the profile, created first, could go while
// pages still use it.
ZQLServerConfigController::~ZQLServerConfigController() {
  // The pages go before their profile.
  for (QWebEngineView* view : mViews) delete view;
  mViews.clear();
}

// Without a connection, as after closeAndDisconnect, the host is empty and the port 0.
std::string ZQLServerConfigController::Resolve(const std::string& address) const {
  const auto& connection = mRequest.connection;
  return rules::resolveUrl(address, connection ? connection->GetHostName() : "",
                           connection ? connection->GetService().port : 0);
}

QWebEngineView* ZQLServerConfigController::CreateWebView(const QString& address) {
  auto* view = new QWebEngineView(this);
  view->setPage(new ZQLServerConfigPage(
      mProfile, [this](const QUrl& url, QWebEnginePage* page) { return decideNavigation(url, page); }, view));
  view->load(QUrl(address));
  mViews.push_back(view);
  return view;
}

// Asked by a page before it goes to url; true lets the navigation go on. The page is looked up in
// mViews to tell the rules which view asks, with -1 if it is not there. Legacy windows pass an
// empty page list.
bool ZQLServerConfigController::decideNavigation(const QUrl& url, QWebEnginePage* page) {
  int index = -1;
  for (std::size_t i = 0; i < mViews.size(); ++i) {
    if (mViews[i]->page() == page) index = static_cast<int>(i);
  }
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  const std::string host = mRequest.connection ? mRequest.connection->GetHostName() : "";
  const rules::Navigation decision =
      rules::decide(text, index, mRequest.legacy ? std::vector<std::string>() : mPages, host);
  switch (decision.kind) {
    case rules::Navigation::DownloadRecording: {
      // The server's own path, as the recording is named there.
      const std::string path = QUrl::fromPercentEncoding(QByteArray::fromStdString(decision.text)).toStdString();
      ZqPrintMessage("Should start download: %s", path.c_str());
      if (mRequest.startDownloadOfPath) mRequest.startDownloadOfPath(path);
      return false;
    }
    case rules::Navigation::DownloadFile:
      // A legacy window leaves file links, here and in the next case, to the web engine.
      if (mRequest.legacy) return true;
      ZqPrintMessage("Download file: %s", text.c_str());
      DownloadFile(url, decision.text);
      return false;
    case rules::Navigation::RefuseDownload:
      if (mRequest.legacy) return true;
      ZqPrintWarning("Refused download of %s: not from the server %s", text.c_str(), host.c_str());
      return false;
    case rules::Navigation::Route:
      // The rules name the tab for the target: it comes to the front and loads the address, and
      // the navigation asked for is dropped.
      mTabs->setCurrentIndex(decision.tab);
      mViews[decision.tab]->load(QUrl(QString::fromStdString(Resolve(decision.text))));
      return false;
    case rules::Navigation::Allow:
      break;
  }
  return true;
}

void ZQLServerConfigController::DownloadFile(const QUrl& url, const std::string& name) {
  const QString question = QString("Download %1 from the server?").arg(QString::fromStdString(name));
  const bool agreed = downloadConfirmation ? downloadConfirmation(QString::fromStdString(name))
                                           : QMessageBox::question(this, "Download", question) == QMessageBox::Yes;
  if (!agreed) return;
  // One manager is shared by these windows and belongs to the application, so a download can
  // finish after its window has closed. For the same reason the handler below captures the reply
  // and the name, but not this.
  static QNetworkAccessManager* network = new QNetworkAccessManager(qApp);
  QNetworkReply* reply = network->get(QNetworkRequest(url));
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, name] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status reads as 0 and so counts as failed, just as 404 does.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
      ZqPrintMessage("Failed");
      return;
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    QDir().mkpath(folder);
    const std::string destination = rules::findNextValidFilePath(folder.toStdString(), name);
    QFile file(QString::fromStdString(destination));
    // NewOnly makes the open fail if a file of that name has appeared since the name was picked,
    // so an existing file is not overwritten.
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || file.write(reply->readAll()) < 0) {
      ZqPrintError("Failed to download file to path: %s, %s", destination.c_str(),
                   file.errorString().toStdString().c_str());
      return;
    }
    file.close();
    ZqPlatform::GetInstance()->SystemShowFile(destination);
  });
}

// The pages are stopped and blanked first, then the handle of the error callback and the window's
// share of the connection are dropped. done comes last, as it emits finished, which runs the
// caller's ended.
void ZQLServerConfigController::closeAndDisconnect() {
  for (QWebEngineView* view : mViews) {
    if (view->page()) view->page()->triggerAction(QWebEnginePage::Stop);
    view->load(QUrl("about:blank"));
  }
  mActiveConnection = ZqScopedConnection();
  mRequest.connection.reset();
  done(QDialog::Accepted);
}

void ZQLServerConfigController::serverConnectionDown() {
  const QPointer<ZQLServerConfigController> self(this);
  ZQLCocoaDispatch::dispatchAsync([self] {
    if (self) self->closeAndDisconnect();
  });
}

// Opens the dialog and returns at once; the dialog deletes itself when closed. A null request
// opens nothing. The request is needed only during the call, since the window keeps its own copy
// and ended is copied below.
extern "C" __attribute__((visibility("default"))) void zql_open_server_config_window(
    QWidget* parent, const ZQLWebComponents::ServerConfigRequest* request) {
  if (request == nullptr) return;
  auto* window = new ZQLServerConfigController(*request, parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  const std::function<void()> ended = request->ended;
  QObject::connect(window, &QDialog::finished, window, [ended] {
    if (ended) ended();
  });
  window->open();
}
