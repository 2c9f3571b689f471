/*
 * Runs the websocket command connection to one server. Connect opens a session, Handshake then
 * starts it and asks for the server's abilities, and after Connect further commands and
 * subscriptions use the same session. Outcomes reach the owner through a status object for the
 * transport and a state object for the handshake; each new attempt silences the previous one.
 * Subscriptions belong to this object, not to a session, and so survive a reconnect. Where both
 * locks are needed, mStatusMutex is taken before mSessionMutex.
 */
#include <core/serverclient/connection/ZqServerWebsocketConnection.h>

#include <core/serverclient/connection/ZqServerConnectionMessageFormat.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/websocket/WebsocketErrorCode.h>
#include <zqf/network/wsclient/ClientCommandSession.h>
#include <zqf/network/wsclient/ZqWebsocketCommandClientManager.h>
#include <zqf/thread/ZqTimer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <exception>
#include <stdexcept>

namespace {

using Message = Websocket::WebsocketClientMessage;

// Used for log text only: a body that can't be written becomes the reason in angle brackets, so
// that logging an error answer doesn't raise a second error.
std::string Json(const ZqKeyValueList& body) {
  try {
    return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).ToJson(body);
  } catch (const std::exception& e) {
    return std::string("<") + e.what() + ">";
  }
}

Message Command(const char* module, const char* command, ZqKeyValueList body = {}) {
  Message message;
  message.type = Message::Command;
  message.module = module;
  message.command = command;
  message.body = std::move(body);
  return message;
}

// The answer callback of a handshake command other than "StartSession": an error answer is
// logged and keeps the value unset.
Websocket::ClientCommandSession::AnswerCallback Probe(const std::string& host, const char* module, const char* command,
                                                      std::function<void(const ZqKeyValueList&)> apply) {
  // The host is copied, but module and command are captured as bare pointers. Callers must pass
  // strings that outlive the answer, such as literals.
  return [host, module, command, apply = std::move(apply)](const Message& answer) {
    if (answer.type == Message::ErrorResponse) {
      ZqPrintWarning("%s: Failed Probing of api '%s.%s' in websocket session", host.c_str(), module, command);
      return;
    }
    apply(answer.body);
  };
}

}  // namespace

// Shared by the callbacks and timers of one handshake. The links to session, state and status are
// weak because the session holds the answer callback, which holds this run; a strong link back
// would keep the session alive in a cycle.
struct ZqServerWebsocketConnection::HandshakeRun {
  std::string host;
  std::weak_ptr<ZqServerConnectionState> state;
  std::weak_ptr<Websocket::ClientCommandSession> session;
  std::weak_ptr<ZqServerConnectionStatus> status;
  // Set once the transport of this connect reported its end (a failure or a close).
  std::shared_ptr<std::atomic<bool>> transportEnded;
  // Decides the race between the "StartSession" answer and the timeout. The exchange in End
  // returns the old value: the first caller sees false and wins, a later one sees true and must do
  // nothing.
  std::atomic<bool> ended{false};
  // Set once "StartSession" has been answered without error.
  std::atomic<bool> started{false};

  // True for the first outcome only.
  bool End() { return !ended.exchange(true); }

  // Tells the owner once (unless the transport told it already) and closes the session, whose
  // close is then silent, so that the owner may connect again.
  void Fail() {
    // If the transport has already failed, the status has called the owner's callback for it, and
    // the error callback of the handshake is skipped to avoid a second report.
    const bool told = transportEnded && transportEnded->load();
    // Has to precede Close below, since the status must already be silent when the transport
    // reports that end.
    if (auto current = status.lock()) current->Takedown();
    if (!told) {
      if (auto current = state.lock()) current->SignalError();
    }
    if (auto current = session.lock()) current->Close();
  }
};

ZqServerWebsocketConnection::ZqServerWebsocketConnection(ZqServerConnectionProductConfig config,
                                                         std::chrono::milliseconds handshakeTimeout,
                                                         std::chrono::milliseconds commandTimeout)
    : mConfig(std::move(config)), mHandshakeTimeout(handshakeTimeout), mCommandTimeout(commandTimeout) {}

ZqServerWebsocketConnection::~ZqServerWebsocketConnection() {
  try {
    {
      // Declared outside the scope of the lock, so the timers are destroyed after mTimerMutex is
      // released but before the rest of the teardown. The keep-place callback uses this object and
      // must not outlive it.
      std::unique_ptr<ZqTimer> timer;
      std::unique_ptr<ZqTimer> keepPlace;
      {
        std::lock_guard<std::mutex> lock(mTimerMutex);
        timer = std::move(mHandshakeTimer);
        keepPlace = std::move(mKeepPlaceTimer);
      }
    }
    // Silences the owner's callbacks first, so the Close that follows isn't reported to an owner
    // that is giving up this object.
    ClearState();
    Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error in dtor: %s", "ZqServerWebsocketConnection::~ZqServerWebsocketConnection()",
                 e.what());
  }
}

std::shared_ptr<ZqServerConnectionStatus> ZqServerWebsocketConnection::ResetConnectionState(Callback onConnect,
                                                                                            Callback onClose,
                                                                                            Callback onError) {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  // Cancel fails only when the old status counts as connected. If its session is still running,
  // the new connect is refused and the old status stays in place. If the session has stopped, the
  // old status is silenced and replaced.
  if (mStatus && !mStatus->Cancel()) {
    bool running = false;
    {
      std::lock_guard<std::mutex> sessionLock(mSessionMutex);
      running = mSession && mSession->IsRunning();
    }
    if (running) throw std::runtime_error("Unable to cancel ongoing connect. Already connected and running");
    mStatus->Takedown();
  }
  mStatus = std::make_shared<ZqServerConnectionStatus>(std::move(onConnect), std::move(onClose), std::move(onError));
  return mStatus;
}

void ZqServerWebsocketConnection::Connect(Websocket::ShouldBeSecure secure,
                                          std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager,
                                          const std::string& host, int port, Callback onConnect, Callback onClose,
                                          Callback onError) {
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    mHostName = host;
  }
  // Must run before mSessionMutex is taken below, because it locks that mutex itself after
  // mStatusMutex; calling it under the session lock would block this thread forever.
  auto status = ResetConnectionState(std::move(onConnect), std::move(onClose), std::move(onError));
  // Each connect gets its own flag, so a late event from an earlier session can't mark the new
  // transport as ended.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mSessionMutex);
  if (mSession) mSession->Close();
  const Websocket::ZqWebsocketCommandClientManager commands(
      secure, std::move(manager), std::make_shared<ZqServerConnectionMessageFormat>(), mCommandTimeout);
  // The transport callbacks capture the status and the flag by shared pointer and not this object,
  // so they stay valid if they run after it is gone.
  auto session = commands.Create(
      host, static_cast<unsigned short>(port), kPath, [status] { status->SignalConnect(); },
      [status, ended] {
        // Stored before the signal, so a handshake that fails meanwhile can see that the transport
        // is reporting the end itself.
        ended->store(true);
        status->SignalClose();
      },
      [status, ended](const WebsocketErrorCode& error) {
        // A cancelled operation is the end of a connection that was given up.
        if (error.GetType() == WebsocketErrorCode::Cancelled) return;
        ended->store(true);
        status->SignalError();
      });
  mSession = session;
  mTransportEnded = ended;
  // Registers the existing subscriptions with the new session. Only the handle is replaced; the
  // subscription object the caller holds stays valid across reconnects.
  for (auto& [subscription, handle] : mSubscriptions) {
    handle = mSession->Subscribe(subscription->name,
                                 [callback = subscription->callback](const Message& update) { callback(update.body); });
  }
}

std::shared_ptr<ZqServerConnectionState> ZqServerWebsocketConnection::ResetHandshakeState(
    ZqServerConnectionState::ReadyCallback onReady, ZqServerConnectionState::ErrorCallback onError) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  // Answers to an earlier handshake may still arrive, but its callbacks are silenced from here on.
  if (mState) mState->Takedown();
  mState = std::make_shared<ZqServerConnectionState>(mConfig, std::move(onReady), std::move(onError));
  return mState;
}

// The caller holds mSessionMutex, which guards the counter. Ids run from 1 to 2147483647 and then
// start over: 2147483647 % 2147483647 + 1 is 1, so the addition never exceeds the limit.
std::string ZqServerWebsocketConnection::NextMessageId() {
  mMessageCounter = mMessageCounter % 2147483647 + 1;
  return std::to_string(mMessageCounter);
}

void ZqServerWebsocketConnection::Handshake(ZqServerConnectionState::ReadyCallback onReady,
                                            ZqServerConnectionState::ErrorCallback onError) {
  auto state = ResetHandshakeState(std::move(onReady), std::move(onError));
  auto run = std::make_shared<HandshakeRun>();
  {
    // The status lock comes before the session lock, as in a connect's reset.
    std::lock_guard<std::mutex> statusLock(mStatusMutex);
    run->status = mStatus;
  }
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    // Handshake needs a Connect before it, and a Close in between also leads here because it
    // empties mSession.
    if (!mSession) throw std::runtime_error("Server connection handshake called before connect");
    run->host = mHostName;
    run->state = state;
    run->session = mSession;
    run->transportEnded = mTransportEnded;

    ZqKeyValueList body{ZqKeyValuePair("browser", ZqValue(mConfig.productName)),
                        ZqKeyValuePair("browserVersion", ZqValue(mConfig.productVersion)),
                        ZqKeyValuePair("userAgent", ZqValue(mConfig.productName + "/" + mConfig.productVersion))};
    // The ids for the two download probes are drawn now, even though they may go unused, because
    // the answer callback runs later without relying on mSessionMutex. With the counter at 0 these
    // are 1, 2 and 3, and the two commands sent below get 4 and 5.
    const std::string startId = NextMessageId();
    const std::string downloadProbeId = NextMessageId();
    const std::string continuedProbeId = NextMessageId();
    mSession->SendCommand(
        startId, Command(kWebInterfaceModule, "StartSession", std::move(body)),
        [run, downloadProbeId, continuedProbeId](const Message& answer) {
          // An answer that arrives after the timeout is dropped, as the owner has already been
          // told of the failure.
          if (!run->End()) return;
          if (answer.type == Message::ErrorResponse) {
            ZqPrintWarning("%s: Got error response in websocket '%s.%s' command %s: %s", run->host.c_str(),
                           kWebInterfaceModule, "StartSession", answer.command.c_str(), Json(answer.body).c_str());
            run->Fail();
            return;
          }
          auto session = run->session.lock();
          if (!session) return;
          // A server that sends the extended part has already stated both download abilities, and
          // SetSession reads them from there. Otherwise each is asked for with its own command.
          if (!answer.body.HasKey("extendedServerConfig")) {
            const std::weak_ptr<ZqServerConnectionState> weakState = run->state;
            // Sent before SetSession is called, since that call starts the one-second deadline the
            // getters of these values use.
            session->SendCommand(downloadProbeId, Command(kWebInterfaceModule, "SupportsFileDownloadServlet"),
                                 Probe(run->host, kWebInterfaceModule, "SupportsFileDownloadServlet",
                                       [weakState](const ZqKeyValueList& reply) {
                                         if (auto s = weakState.lock()) s->SetSupportsDownloadViaWebsocket(reply);
                                       }));
            session->SendCommand(continuedProbeId, Command(kWebInterfaceModule, "SupportsContdFileDownloadServlet"),
                                 Probe(run->host, kWebInterfaceModule, "SupportsContdFileDownloadServlet",
                                       [weakState](const ZqKeyValueList& reply) {
                                         if (auto s = weakState.lock()) {
                                           s->SetSupportsContinuedDownloadViaWebsocket(reply);
                                         }
                                       }));
          }
          // Set before SetSession, which runs the owner's ready callback, so the keep-place timer
          // doesn't depend on how long that callback takes.
          run->started = true;
          if (auto current = run->state.lock()) current->SetSession(answer.body);
        });
    // This command and the next go out without waiting for the "StartSession" answer. Their
    // results are applied to the state whenever they arrive, before or after it is ready.
    mSession->SendCommand(NextMessageId(), Command(kStorageDiscoveryModule, "GetCurrentServer"),
                          Probe(run->host, kStorageDiscoveryModule, "GetCurrentServer",
                                [state](const ZqKeyValueList& reply) { state->SetCurrentServer(reply); }));
    mSession->SendCommand(NextMessageId(), Command(kStreamsProviderModule, "GetSupportedModes"),
                          Probe(run->host, kStreamsProviderModule, "GetSupportedModes",
                                [state](const ZqKeyValueList& reply) { state->SetSupportedRelayModes(reply); }));
  }
  // Armed after the session lock is released. If the answer has already come in by now, the
  // timeout finds the run ended and does nothing.
  ArmHandshakeTimeout(run);
  ArmKeepPlace(run);
}

void ZqServerWebsocketConnection::ArmKeepPlace(const std::shared_ptr<HandshakeRun>& run) {
  auto timer = std::make_unique<ZqTimer>(
      ZqTimeInterval(std::chrono::duration_cast<std::chrono::nanoseconds>(kKeepPlaceInterval).count()),
      // The timer is destroyed before the rest of this object.
      [this, run] {
        // Nothing is sent until the server has accepted the session.
        if (!run->started) return;
        std::lock_guard<std::mutex> lock(mSessionMutex);
        // After a reconnect mSession is a different object from the one this run belongs to, so a
        // timer left from the older handshake stays quiet.
        if (!mSession || mSession != run->session.lock() || !mSession->IsRunning()) return;
        // The same query as in the handshake, but its answer is ignored, so the relay modes in the
        // state don't change.
        mSession->SendCommand(NextMessageId(), Command(kStreamsProviderModule, "GetSupportedModes"),
                              [](const Message&) {});
      },
      true);
  // Declared outside the lock's scope, so the replaced timer is destroyed only after mTimerMutex
  // is released.
  std::unique_ptr<ZqTimer> previous;
  {
    std::lock_guard<std::mutex> lock(mTimerMutex);
    previous = std::move(mKeepPlaceTimer);
    mKeepPlaceTimer = std::move(timer);
  }
}

void ZqServerWebsocketConnection::ArmHandshakeTimeout(const std::shared_ptr<HandshakeRun>& run) {
  const auto timeout = mHandshakeTimeout;
  auto timer = std::make_unique<ZqTimer>(
      ZqTimeInterval(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count()),
      [weak = std::weak_ptr<HandshakeRun>(run), timeout] {
        // The run is held weakly here, so this timer doesn't prolong its life. If the run is gone
        // or already has an outcome, there is nothing left to report.
        auto expired = weak.lock();
        if (!expired || !expired->End()) return;
        ZqPrintWarning("%s: No answer to the websocket session handshake within %lld ms", expired->host.c_str(),
                       static_cast<long long>(timeout.count()));
        expired->Fail();
      },
      false);
  std::unique_ptr<ZqTimer> previous;
  {
    std::lock_guard<std::mutex> lock(mTimerMutex);
    previous = std::move(mHandshakeTimer);
    mHandshakeTimer = std::move(timer);
  }
}

void ZqServerWebsocketConnection::SendWebSocketCommand(Websocket::WebsocketClientMessage message,
                                                       AnswerCallback callback) {
  // Drawing the id and sending happen under one lock, which also keeps Close from emptying
  // mSession in between.
  std::lock_guard<std::mutex> lock(mSessionMutex);
  if (!mSession) throw std::runtime_error("SendWebSocketCommand called before connect");
  mSession->SendCommand(NextMessageId(), message, std::move(callback));
}

std::shared_ptr<ZqServerSubscribeConnection> ZqServerWebsocketConnection::Subscribe(
    const std::string& name, std::function<void(const ZqKeyValueList&)> callback) {
  auto subscription = std::make_shared<ZqServerSubscribeConnection>(ZqServerSubscribeConnection{name, callback});
  std::lock_guard<std::mutex> lock(mSessionMutex);
  // Stays null when there is no session yet. The entry is stored all the same, and the next
  // Connect registers it and fills in the handle.
  std::shared_ptr<Websocket::ZqWebsocketSubscribeConnection> handle;
  if (mSession) {
    handle = mSession->Subscribe(name, [callback](const Message& update) { callback(update.body); });
  }
  mSubscriptions.emplace(subscription, std::move(handle));
  return subscription;
}

void ZqServerWebsocketConnection::UnSubscribe(const std::shared_ptr<ZqServerSubscribeConnection>& subscription) {
  std::lock_guard<std::mutex> lock(mSessionMutex);
  const auto found = mSubscriptions.find(subscription);
  // An unknown or already removed subscription is ignored, so a repeated call does no harm.
  if (found == mSubscriptions.end()) return;
  // Without a session there is nothing to tell the server side, and removing the entry is enough
  // to keep the next Connect from registering it again.
  if (found->second && mSession) mSession->Unsubscribe(found->second);
  mSubscriptions.erase(found);
}

bool ZqServerWebsocketConnection::IsRunning() const {
  std::lock_guard<std::mutex> lock(mSessionMutex);
  return mSession && mSession->IsRunning();
}

void ZqServerWebsocketConnection::Close() {
  // The pointer is moved out under the lock and closed after its release, so callbacks during the
  // close can use methods that lock mSessionMutex. A second Close finds null and does nothing;
  // subscriptions are kept for the next Connect.
  std::shared_ptr<Websocket::ClientCommandSession> session;
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    session = std::move(mSession);
  }
  if (session) session->Close();
}

// The two locks are taken one after the other, not nested, so this adds no order between
// mStateMutex and mStatusMutex. The objects are silenced but stay in place until the next reset.
void ZqServerWebsocketConnection::ClearState() {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    if (mState) mState->Takedown();
  }
  std::lock_guard<std::mutex> lock(mStatusMutex);
  if (mStatus) mStatus->Takedown();
}
