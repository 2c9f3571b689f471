/*
 * Hosts the source grouping web page in a window-modal dialog and connects it to the session and
 * engine. setSession must run before loadContent, which hands the stored values to a new
 * connector; a later setSession does not reach that connector.
 */
#include <shell/webview/ZQLSourceGroupingWindow.h>

#include <shell/bridge/ZQLWebComponents.h>
#include <shell/webview/ZQLWebViewConnector.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include <core/engine/ZqEngine.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <QPointer>
#include <QVBoxLayout>

#include <utility>

ZQLSourceGroupingWindow::ZQLSourceGroupingWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Source Grouping");
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  mMainWebView = new ZQLPlaceholderView(this);
  mMainWebView->setEmbedViewInsteadOfReplaceView(true);
  layout->addWidget(mMainWebView);
  resize(720, 520);
}

// Members go before the base class deletes the child widgets, so the connector can take down its
// web view while the placeholder still exists.
ZQLSourceGroupingWindow::~ZQLSourceGroupingWindow() = default;

void ZQLSourceGroupingWindow::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  SourceDiscoveryModule* discovery = engine == nullptr ? nullptr : FindModule<SourceDiscoveryModule>(*engine);
  mSourceDiscovery = discovery == nullptr ? nullptr : discovery->GetSourceDiscovery();
}

std::filesystem::path ZQLSourceGroupingWindow::pagePath(const std::filesystem::path& webComponentsFolder) {
  return webComponentsFolder / "source-grouping" / "native-main.html";
}

// Undoes pagePath: /w/source-grouping/native-main.html gives /w, so the page can also load files
// from sibling folders.
std::filesystem::path ZQLSourceGroupingWindow::rootOf(const std::filesystem::path& page) {
  return page.parent_path().parent_path();
}

void ZQLSourceGroupingWindow::loadContent(const std::filesystem::path& webComponentsFolder) {
  const std::filesystem::path page = pagePath(webComponentsFolder);
  mWebUiRoot = rootOf(page);
  mConnector = std::make_unique<ZQLWebViewConnector>();
  mConnector->loadLocalHtml(page, mWebUiRoot, mMainWebView);
  mConnector->setSession(mSession, mEngine);
  const QPointer<ZQLSourceGroupingWindow> self(this);
  // The connector keeps this callback, so it holds a guarded pointer instead of the bare window.
  mConnector->setExitCallback([self] {
    if (self) self->done(QDialog::Accepted);
  });
}

// A null session pointer or engine is accepted, but webComponentsFolder must be a valid string, as
// a path is built from it.
extern "C" __attribute__((visibility("default"))) void zql_open_source_grouping_window(
    QWidget* parent, const std::shared_ptr<Session>* session, ZqEngine* engine, const char* webComponentsFolder) {
  auto* window = new ZQLSourceGroupingWindow(parent);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setSession(session == nullptr ? nullptr : *session, engine);
  window->open();
  window->loadContent(webComponentsFolder);
}
