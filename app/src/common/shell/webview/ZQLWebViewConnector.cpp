/*
 * Shows local web files in a web view and carries messages between the page and native code. Files
 * are served under a private scheme through ZQLWebFileResolver. The page calls native code by
 * navigating to a URL on the bridge host: decide catches it, acts on it and refuses the
 * navigation. Replies and sendMessage travel the other way through post, which runs a script in
 * the page on the main thread. The profile, view and router live in one shared State, which queued
 * calls hold only weakly.
 */
#include <shell/webview/ZQLWebViewConnector.h>

#include <shell/bridge/ZQLWebCommandRouter.h>
#include <shell/webmessage/ZQLWebFileResolver.h>
#include <shell/webmessage/ZQLWebMessage.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QPalette>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr const char* kOpenName = "-[ZQLWebViewConnector sendOpen]";
constexpr const char* kSendName = "-[ZQLWebViewConnector sendMessage:]";

bool IsOwn(const QUrl& url, const char* host) {
  return url.scheme() == ZQLWebViewConnector::kScheme && url.host() == host;
}

// Every request of the view that is not its own scheme's (or inline data) is blocked: no network.
class OwnSchemeOnly : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    if (scheme != ZQLWebViewConnector::kScheme && scheme != "data" && scheme != "blob") {
      ZqPrintWarning("Web view: refused request for %s", info.requestUrl().toDisplayString().toStdString().c_str());
      info.block(true);
    }
  }
};

}  // namespace

// Held by shared_ptr so that queued calls can keep a weak_ptr and find out whether it is gone.
// Files and Page hold a plain reference to it, so neither may outlive it.
struct ZQLWebViewConnector::State : std::enable_shared_from_this<ZQLWebViewConnector::State> {
  class Files : public QWebEngineUrlSchemeHandler {
   public:
    explicit Files(State& state) : mState(state) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override { mState.serve(job); }

   private:
    State& mState;
  };

  class Page : public QWebEnginePage {
   public:
    Page(QWebEngineProfile* profile, State& state, QObject* parent) : QWebEnginePage(profile, parent), mState(state) {}

   protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return mState.decide(url); }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString& source) override {
      ZqPrintMessage("Web view console %s:%d: %s", source.toStdString().c_str(), line, message.toStdString().c_str());
    }

   private:
    State& mState;
  };

  State() : router([this](const std::string& reply) { post(reply); }) {}
  // The view goes first and takes its page along, because a profile must outlive its pages. The
  // profile follows while files and interceptor, which it points to, still exist. If a parent
  // widget has already deleted the view, the pointer is null and the delete does nothing.
  ~State() {
    delete view.data();
    profile.reset();
  }

  // Replies come from pool threads: each goes to the main thread, to the state if it is still there.
  void post(const std::string& reply) {
    const std::weak_ptr<State> weak = weak_from_this();
    // Queued even when called on the main thread, so post returns before the page gets the
    // message, and messages keep the order in which they were posted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, reply] {
          if (const auto state = weak.lock()) state->runReceive(reply);
        },
        Qt::QueuedConnection);
  }

  void runReceive(const std::string& message) {
    if (page == nullptr) return;
    // The message enters the script as a JSON object, so quotes and line breaks in it cannot end
    // the string: a"b becomes {"data":"a\"b"}, and args.data is a"b again.
    const QString script = QString("(function(){var args = %1; return window.zqNativeReceiveFn(args.data);})()")
                               .arg(QString::fromStdString(wrapStringInJsonLiteral(message)));
    page->runJavaScript(script, [script](const QVariant& result) {
      // The page must return the string "success"; a missing function gives an empty result and is
      // logged.
      if (result.toString() != "success") {
        ZqPrintError("ERROR %s: Failed to execute %s (%s)", kSendName, script.toStdString().c_str(),
                     result.toString().toStdString().c_str());
      }
    });
  }

  void sendOpen() {
    if (page == nullptr) return;
    page->runJavaScript("window.zqNativeOpenFn();", [](const QVariant& result) {
      if (result.toString() != "success") {
        ZqPrintError("ERROR %s: Failed to open connection (%s)", kOpenName, result.toString().toStdString().c_str());
      }
    });
  }

  // Whether the view may go to the URL; the bridge's requests are taken here and never happen.
  bool decide(const QUrl& url) {
    if (IsOwn(url, kBridgeHost)) {
      // Only a document from the page host may use the bridge. Requests from others are counted
      // and dropped.
      if (page == nullptr || !IsOwn(page->url(), kPageHost)) {
        ++refused;
        ZqPrintError("Web view: refused a bridge request from %s",
                     page == nullptr ? "no page" : page->url().toDisplayString().toStdString().c_str());
        return false;
      }
      request(url);
      return false;
    }
    // The path stays encoded because resolve decodes it: a file named a%20b is sent as a%2520b
    // and, decoded twice, would be looked up as "a b".
    if (IsOwn(url, kPageHost) && resolver && resolver->resolve(url.path(QUrl::FullyEncoded).toStdString())) {
      return true;
    }
    ZqPrintError("Web view: refused navigation to %s", url.toDisplayString().toStdString().c_str());
    return false;
  }

  void request(const QUrl& url) {
    const QString path = url.path();
    const std::weak_ptr<State> weak = weak_from_this();
    if (path == "/open") {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [weak] {
            if (const auto state = weak.lock()) state->sendOpen();
          },
          Qt::QueuedConnection);
    } else if (path == "/close") {
      // After the navigation decision: the callback may close the window that holds the view.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [weak] {
            // The lock holds the state until exit returns, even if the callback destroys the
            // connector.
            const auto state = weak.lock();
            if (state && state->exit) state->exit();
          },
          Qt::QueuedConnection);
    } else if (path == "/send") {
      // The whole query is the message: /send?%7B%7D gives {}. An empty query after the question
      // mark passes as an empty message, while a URL without a query or with a broken escape is
      // logged and dropped.
      const std::optional<std::string> message =
          ZQLWebFileResolver::decodePercent(url.query(QUrl::FullyEncoded).toStdString());
      if (!url.hasQuery() || !message) {
        ZqPrintError("Web view: a send request without a message: %s", url.toDisplayString().toStdString().c_str());
        return;
      }
      router.handleMessage(*message);
    } else if (path != "/console") {
      ZqPrintError("Web view: unhandled URL %s", url.toDisplayString().toStdString().c_str());
    }
  }

  // A refused path fails as RequestDenied and a file that cannot be opened as UrlNotFound; the
  // second check is needed because the resolver does not test whether a file exists.
  void serve(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const std::optional<std::filesystem::path> file =
        IsOwn(url, kPageHost) && resolver ? resolver->resolve(url.path(QUrl::FullyEncoded).toStdString())
                                          : std::nullopt;
    if (!file) {
      ZqPrintError("Web view: refused the file request %s", url.toDisplayString().toStdString().c_str());
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    QFile in(QString::fromStdString(file->string()));
    if (!in.open(QIODevice::ReadOnly)) {
      ZqPrintError("Error %s: %s", file->c_str(), in.errorString().toStdString().c_str());
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The job reads the buffer after this method returns, so the job owns it and deletes it.
    auto* buffer = new QBuffer(job);
    buffer->setData(in.readAll());
    const QString mime = QMimeDatabase().mimeTypeForFile(in.fileName(), QMimeDatabase::MatchExtension).name();
    job->reply(mime.toUtf8(), buffer);
  }

  std::unique_ptr<QWebEngineProfile> profile;
  OwnSchemeOnly interceptor;
  std::unique_ptr<Files> files;
  QPointer<QWebEngineView> view;
  Page* page = nullptr;
  std::optional<ZQLWebFileResolver> resolver;
  ZQLWebCommandRouter router;
  std::function<void()> exit;
  // Counts refused bridge requests only, not refused files or navigations.
  int refused = 0;
};

// Qt WebEngine expects custom schemes to be registered early, before the application object is
// created, so start-up code can call this ahead of the first connector; call_once makes later
// calls do nothing.
void ZQLWebViewConnector::RegisterScheme() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  });
}

ZQLWebViewConnector::ZQLWebViewConnector() : mState(std::make_shared<State>()) { RegisterScheme(); }

ZQLWebViewConnector::~ZQLWebViewConnector() = default;

// Gives an empty string if page does not lie below root. With root /w and page /w/a/b.html the
// URL's path is /a/b.html. Both sides are made canonical before they are compared, so links and
// relative spellings do not matter. The root itself gives ".", which resolve turns down.
std::string ZQLWebViewConnector::pageUrl(const std::filesystem::path& page, const std::filesystem::path& root) {
  const ZQLWebFileResolver resolver(root);
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(page, error);
  if (error) return {};
  const std::filesystem::path relative = canonical.lexically_relative(resolver.root());
  if (relative.empty() || *relative.begin() == ".." || !resolver.resolve(relative.generic_string())) return {};
  QUrl url;
  url.setScheme(kScheme);
  url.setHost(kPageHost);
  url.setPath("/" + QString::fromStdString(relative.generic_string()));
  return url.toString(QUrl::FullyEncoded).toStdString();
}

// The resolver, scheme handler, interceptor and dark mode script must be in place before the load
// at the end. Without a container the view has no parent and is reached through webView; State
// deletes it in either case.
void ZQLWebViewConnector::loadLocalHtml(const std::filesystem::path& page, const std::filesystem::path& root,
                                        ZQLPlaceholderView* container) {
  State& state = *mState;
  state.resolver.emplace(root);
  state.profile = std::make_unique<QWebEngineProfile>();
  state.files = std::make_unique<State::Files>(state);
  state.profile->installUrlSchemeHandler(kScheme, state.files.get());
  state.profile->setUrlRequestInterceptor(&state.interceptor);
  QWebEngineSettings* settings = state.profile->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

  auto* view = new QWebEngineView();
  view->setContextMenuPolicy(Qt::NoContextMenu);
  state.page = new State::Page(state.profile.get(), state, view);
  view->setPage(state.page);
  state.view = view;
  // Runs before the page's own scripts and in their world, so they can read the variable. The
  // value is taken once: a later palette change does not reach it.
  QWebEngineScript darkMode;
  darkMode.setName("zqNativeDarkMode");
  darkMode.setInjectionPoint(QWebEngineScript::DocumentCreation);
  darkMode.setWorldId(QWebEngineScript::MainWorld);
  darkMode.setSourceCode(QString("window.zqNativeDarkModeEnabled = %1;").arg(inDarkMode() ? "true" : "false"));
  state.page->scripts().insert(darkMode);
  if (container != nullptr) container->setView(view);

  const std::string url = pageUrl(page, root);
  if (url.empty()) {
    ZqPrintError("Web view: the page %s is not below %s", page.c_str(), root.c_str());
    return;
  }
  state.page->load(QUrl(QString::fromStdString(url)));
}

void ZQLWebViewConnector::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mState->router.setSession(std::move(session), engine);
}

// Looked up when the page asks to close, so it can be set after the load has begun.
void ZQLWebViewConnector::setExitCallback(std::function<void()> exit) { mState->exit = std::move(exit); }

void ZQLWebViewConnector::sendCommand(const std::string& id, const std::string& uri, const std::string& arguments) {
  sendMessage(ZQLWebMessage::Format(id, uri, arguments));
}

void ZQLWebViewConnector::sendMessage(const std::string& message) { mState->post(message); }

std::string ZQLWebViewConnector::wrapStringInJsonLiteral(const std::string& text) {
  try {
    return ZqValue(ZqKeyValueList{{"data", ZqValue(text)}}).ToJson(false);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Lightness runs from 0 to 255: a white window gives 255 and is light, #202020 gives 32 and is
// dark.
bool ZQLWebViewConnector::inDarkMode() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

QWebEngineView* ZQLWebViewConnector::webView() const { return mState->view.data(); }

bool ZQLWebViewConnector::handshakeReceived() const { return mState->router.handshakeReceived(); }

int ZQLWebViewConnector::refusedRequests() const { return mState->refused; }
