/*
 * Hosts a local web page about the connected arrays inside a placeholder, with a Configure button
 * that opens a separate grouping window. setSession builds a fresh web connector, gives it the
 * session and engine, and loads the page; the same session and engine are kept for the grouping
 * window. Both pages come from the web components folder, so a folder override has to be set
 * before setSession. The exported function at the end performs these steps in the needed order.
 */
#include <shell/connectedarrays/ZQLConnectedArraysView.h>

#include <shell/bridge/ZQLWebComponents.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/webview/ZQLSourceGroupingWindow.h>
#include <shell/webview/ZQLWebViewConnector.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include <zqf/log/ZqLog.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>

namespace {

// The application's main window: the top-level window of the panel, else the active one.
QWidget* MainWindow(QWidget* panel) {
  QWidget* window = panel->window();
  // window() returns the widget itself when it has no parent window, hence the second test. The
  // active window is then used, and the panel itself only if no window is active.
  if (window != nullptr && window != panel) return window;
  return QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : window;
}

}  // namespace

ZQLConnectedArraysView::ZQLConnectedArraysView(QWidget* parent) : QWidget(parent) {
  setObjectName("ConnectedArraysView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  mPlaceholder = new ZQLPlaceholderView(this);
  mPlaceholder->setObjectName("arrayWebViewPlaceholder");
  mPlaceholder->setEmbedViewInsteadOfReplaceView(true);
  layout->addWidget(mPlaceholder, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(4, 0, 4, 2);
  buttons->addStretch(1);
  mConfigureButton = new ZQLSegmentedControl(this);
  mConfigureButton->setObjectName("configureButton");
  mConfigureButton->setSegmentCount(1);
  mConfigureButton->setLabel("Configure", 0);
  mConfigureButton->setToolTip("Group the connected arrays", 0);
  mConfigureButton->setFixedSize(96, 22);
  buttons->addWidget(mConfigureButton);
  layout->addLayout(buttons);
  // A momentary button: every click selects the segment, which is cleared again.
  connect(mConfigureButton, &ZQLSegmentedControl::selectionChanged, this, [this](ZQLSegmentedControl* sender) {
    // Clearing the selection below may raise this signal again; the negative index ends that
    // second pass, so one click opens one window.
    if (sender->selectedSegment() < 0) return;
    sender->setSelectedSegment(-1);
    configureArrayGroups();
  });
}

ZQLConnectedArraysView::~ZQLConnectedArraysView() {
  // The window's parent is the main window, not this panel, so it would outlive the panel, and its
  // finished handler would use a dangling this pointer.
  if (mSourceGroupingWindow) delete mSourceGroupingWindow.data();
}

ZQLSourceGroupingWindow* ZQLConnectedArraysView::sourceGroupingWindow() const { return mSourceGroupingWindow.data(); }

void ZQLConnectedArraysView::embedIn(ZQLPlaceholderView* container) {
  if (container == nullptr) return;
  container->setEmbedViewInsteadOfReplaceView(true);
  container->setView(this);
}

std::filesystem::path ZQLConnectedArraysView::pagePath(const std::filesystem::path& webComponentsFolder) {
  return webComponentsFolder / kComponent / "native-main.html";
}

// Undoes pagePath by going up two levels, from the page to the component's folder and then to the
// components folder: "/web/x/native-main.html" gives "/web".
std::filesystem::path ZQLConnectedArraysView::rootOf(const std::filesystem::path& page) {
  return page.parent_path().parent_path();
}

// A folder set on this view wins over the shared one. The result can still be empty, which both
// callers check before building paths from it.
std::filesystem::path ZQLConnectedArraysView::componentsFolder() const {
  return mWebComponentsFolder.empty() ? ZQLWebComponents::folder() : mWebComponentsFolder;
}

void ZQLConnectedArraysView::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  // The old bridge and its view go first: the new one takes the placeholder.
  mConnector.reset();
  mConnector = std::make_unique<ZQLWebViewConnector>();
  mConnector->setSession(mSession, mEngine);
  const std::filesystem::path folder = componentsFolder();
  // The new connector with its session stays in place here, but no page is loaded into the
  // placeholder.
  if (folder.empty()) {
    ZqPrintError("No web components folder: the connected arrays cannot be shown");
    return;
  }
  const std::filesystem::path page = pagePath(folder);
  mWebUiRoot = rootOf(page);
  mConnector->loadLocalHtml(page, mWebUiRoot, mPlaceholder);
}

void ZQLConnectedArraysView::setIsRelayed(bool relayed) { mConfigureButton->setHidden(relayed); }

void ZQLConnectedArraysView::configureArrayGroups() {
  const std::filesystem::path folder = componentsFolder();
  if (folder.empty()) {
    ZqPrintError("No web components folder: the source-grouping window cannot open");
    return;
  }
  // At most one grouping window exists per panel: a second click replaces the first window instead
  // of adding another.
  if (mSourceGroupingWindow) delete mSourceGroupingWindow.data();
  auto* window = new ZQLSourceGroupingWindow(MainWindow(this));
  window->setAttribute(Qt::WA_DeleteOnClose);
  mSourceGroupingWindow = window;
  window->setSession(mSession, mEngine);
  // The sheet's end releases it: the guarded pointer empties when the window is deleted.
  connect(window, &QDialog::finished, window, [this, window] {
    // The comparison matters because a newer window may have taken the pointer by then, and that
    // one must stay tracked.
    if (mSourceGroupingWindow == window) mSourceGroupingWindow = nullptr;
  });
  window->open();
  window->loadContent(folder);
}

// For the application's library, which reaches this one through ZQLWebComponents: a new panel in
// the container, given the session and the engine; the container owns it.
extern "C" __attribute__((visibility("default"))) QWidget* zql_show_connected_arrays_view(
    ZQLPlaceholderView* container, const std::shared_ptr<Session>* session, ZqEngine* engine,
    const char* webComponentsFolder, bool relayed) {
  auto* panel = new ZQLConnectedArraysView(container);
  // Has to come before setSession, which resolves the folder and loads the page at once. A null
  // folder keeps the default lookup.
  if (webComponentsFolder != nullptr) panel->setWebComponentsFolder(webComponentsFolder);
  panel->embedIn(container);
  panel->setSession(session == nullptr ? nullptr : *session, engine);
  panel->setIsRelayed(relayed);
  return panel;
}
