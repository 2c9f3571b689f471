#pragma once

#include <shell/bridge/ZQLWebComponents.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QDialog>
#include <QWebEnginePage>

#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTabWidget;
class QWebEngineProfile;
class QWebEngineView;
class ZqServerConnection;

// A page of a server's configuration window: its navigations follow the window's policy, and its
// alert and confirm dialogs are the window's.
class ZQLServerConfigPage : public QWebEnginePage {
 public:
  using Policy = std::function<bool(const QUrl& url, QWebEnginePage* page)>;
  ZQLServerConfigPage(QWebEngineProfile* profile, Policy policy, QObject* parent);

  // Replaces the dialogs (tests); by default modal boxes on the window.
  std::function<void(const QString&)> alertDisplay;
  std::function<bool(const QString&)> confirmDisplay;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;

 private:
  Policy mPolicy;
};

// The configuration window of a recording server, as a sheet: one tab per page the server
// listed, or for an older server its status, time and recording pages; pages are asked for with
// the user agent "BrellixEmbeddedView". Links to recording files are downloaded by the source
// browser, packages and hash files of the server (after the user agreed) into the Downloads
// folder, and links to another tab's page open in that tab. The window closes when the server's
// connection fails. Main thread.
class ZQLServerConfigController : public QDialog {
 public:
  static constexpr const char* kUserAgent = "BrellixEmbeddedView";

  ZQLServerConfigController(const ZQLWebComponents::ServerConfigRequest& request, QWidget* parent);
  ~ZQLServerConfigController() override;

  QTabWidget* tabView() const { return mTabs; }
  const std::vector<QWebEngineView*>& webViews() const { return mViews; }
  QPushButton* uploadNewSoftwareButton() const { return mUpload; }
  QPushButton* openInBrowserButton() const { return mOpenInBrowser; }
  // Decides a navigation of the view's page; false cancels it.
  bool decideNavigation(const QUrl& url, QWebEnginePage* page);
  // Asks before a package or hash file is downloaded (tests replace it).
  std::function<bool(const QString& name)> downloadConfirmation;
  // Closes the views and the window and lets go of the server.
  void closeAndDisconnect();
  // Any thread.
  void serverConnectionDown();

 private:
  QWebEngineView* CreateWebView(const QString& address);
  void DownloadFile(const QUrl& url, const std::string& name);
  std::string Resolve(const std::string& address) const;

  ZQLWebComponents::ServerConfigRequest mRequest;
  ZqScopedConnection mActiveConnection;
  QWebEngineProfile* mProfile = nullptr;
  QTabWidget* mTabs = nullptr;
  QPushButton* mUpload = nullptr;
  QPushButton* mOpenInBrowser = nullptr;
  std::vector<QWebEngineView*> mViews;
  // The resolved address of each page, by tab.
  std::vector<std::string> mPages;
  // The legacy window's recording page: the only one whose links are decided.
  QWebEngineView* mRecordView = nullptr;
};
