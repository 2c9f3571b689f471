/*
 * Holds what the owner of a server connection is told and what the server has reported about
 * itself. One class guards the connect, close and error callbacks; the other collects the session
 * data and calls a ready callback once. Values that arrive in separate answers sit in their own
 * holders, and their getters pass a deadline that starts with the session answer. Both classes can
 * be silenced, which swaps their callbacks for empty ones so that late events from the network
 * reach nobody.
 */
#include <core/serverclient/connection/ZqServerConnectionState.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>

namespace {

// Returns a reference, hence the static fallback: a local default would be destroyed before the
// caller reads the text.
const std::string& TextOf(const ZqKeyValueList& body, const char* key) {
  static const ZqValue kEmpty{std::string()};
  return body.GetDefault(key, kEmpty).GetString();
}

bool BoolOf(const ZqKeyValueList& body, const char* key) { return body.GetDefault(key, ZqValue(false)).GetBoolean(); }

}  // namespace

// Without a main module the fields keep the values the config was constructed with.
ZqServerConnectionProductConfig ZqServerConnectionProductConfig::FromEngine() {
  ZqServerConnectionProductConfig config;
  if (ProductMainModule* main = ZqEngine::FindMainModule()) {
    config.productName = main->GetProductName();
    config.productVersion = main->GetProductVersion().ToString(ZqVersion::Full);
    config.productId = static_cast<int32_t>(main->GetProductId());
  }
  return config;
}

// --- status ----------------------------------------------------------------------------------

ZqServerConnectionStatus::ZqServerConnectionStatus(Callback onConnect, Callback onClose, Callback onError)
    : mOnConnect(std::move(onConnect)), mOnClose(std::move(onClose)), mOnError(std::move(onError)) {}

// The callback runs with mMutex held. Takedown therefore waits for a running callback to finish,
// and a callback must not call back into this object, because std::mutex can't be locked twice by
// one thread.
void ZqServerConnectionStatus::SignalConnect() {
  std::lock_guard<std::mutex> lock(mMutex);
  mConnected = true;
  mOnConnect();
}

void ZqServerConnectionStatus::SignalClose() {
  std::lock_guard<std::mutex> lock(mMutex);
  mConnected = false;
  mOnClose();
}

void ZqServerConnectionStatus::SignalError() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOnError();
}

// The caller holds mMutex. Empty lambdas are used instead of null functions, so the signal methods
// can call them without a check.
void ZqServerConnectionStatus::SilenceUnlocked() {
  mOnConnect = [] {};
  mOnClose = [] {};
  mOnError = [] {};
}

// Succeeds only while not connected. After SignalClose has reset the flag it succeeds again, so a
// closed connection can be cancelled just like one that never opened.
bool ZqServerConnectionStatus::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mConnected) return false;
  SilenceUnlocked();
  return true;
}

// Unlike Cancel, this silences the callbacks even when the connection is up.
void ZqServerConnectionStatus::Takedown() {
  std::lock_guard<std::mutex> lock(mMutex);
  mConnected = false;
  SilenceUnlocked();
}

// --- state -----------------------------------------------------------------------------------

ZqServerConnectionState::ZqServerConnectionState(ZqServerConnectionProductConfig config, ReadyCallback onReady,
                                                 ErrorCallback onError)
    : mConfig(std::move(config)), mOnReady(std::move(onReady)), mOnError(std::move(onError)) {}

// The download flags are set before SetReady, so the ready callback already finds them. If the
// answer has no extended part, both holders are left alone here and are filled by the two
// SetSupports methods when their own answers arrive.
void ZqServerConnectionState::SetSession(const ZqKeyValueList& body) {
  mSessionId = TextOf(body, "sessionId");
  mProductName = TextOf(body, "productName");
  mProductVersion = TextOf(body, "productVersion");
  mServerType = TextOf(body, "serverType");
  mServerHostName = TextOf(body, "hostname");
  if (body.HasKey("extendedServerConfig")) {
    const ZqKeyValueList& extended = body.Get("extendedServerConfig").GetKeyValueList();
    mFileDownloadViaWebsocket.Set(BoolOf(extended, "websocketDownloadSupported"));
    mContinuedFileDownloadViaWebsocket.Set(BoolOf(extended, "contdWebsocketDownloadSupported"));
  }
  SetReady();
}

void ZqServerConnectionState::SetReady() {
  // The deadline is stored before the callback runs, because getters called from the callback
  // already use it. A session that becomes ready at second 10 gives its late values until second
  // 11. A repeated call moves the deadline but doesn't call the callback again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  mReadyDeadline = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  // Copied under the lock and called after it is released, so the callback may use IsReady or
  // Cancel on this object. It stays empty if the state was ready before, and the method then
  // returns early.
  ReadyCallback onReady;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mReady) {
      mReady = true;
      onReady = mOnReady;
    }
  }
  if (!onReady) return;
  // An exception from the owner's callback is logged and stops here, so it doesn't unwind into the
  // code that delivered the answer.
  try {
    onReady(shared_from_this());
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception on callback: %s", "void ZqServerConnectionState::SetReady()", e.what());
  }
}

void ZqServerConnectionState::SetCurrentServer(const ZqKeyValueList& body) {
  mCommonNameOverride.Set(TextOf(body, "name"));
  if (!body.HasKey("devdesc")) {
    // An answer without a description still sets the value, to null, instead of leaving it unset.
    mDescriptionOverride.Set(nullptr);
    return;
  }
  mDescriptionOverride.Set(std::make_shared<ZqServerDeviceDescription>(
      ZqServerDeviceDescription::FromList(body.Get("devdesc").GetKeyValueList())));
}

void ZqServerConnectionState::SetSupportedRelayModes(const ZqKeyValueList& body) {
  // An answer without "modes" stores an empty set, so each relay query is then answered with
  // false. Duplicate modes collapse into one entry.
  std::set<std::string> modes;
  if (body.HasKey("modes")) {
    for (const ZqValue& mode : body.Get("modes").GetValueList()) modes.insert(mode.GetString());
  }
  mRelayModes.Set(std::move(modes));
}

void ZqServerConnectionState::SetSupportsDownloadViaWebsocket(const ZqKeyValueList& body) {
  mFileDownloadViaWebsocket.Set(BoolOf(body, "supported"));
}

void ZqServerConnectionState::SetSupportsContinuedDownloadViaWebsocket(const ZqKeyValueList& body) {
  mContinuedFileDownloadViaWebsocket.Set(BoolOf(body, "supported"));
}

bool ZqServerConnectionState::IsReady() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mReady;
}

// The deadline is kept as a nanosecond count that is read with a single load, so the getters don't
// need mMutex.
std::chrono::steady_clock::time_point ZqServerConnectionState::ReadyDeadline() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mReadyDeadline.load()));
}

std::string ZqServerConnectionState::GetCommonNameOverride() const { return mCommonNameOverride.Get(ReadyDeadline()); }

std::shared_ptr<ZqServerDeviceDescription> ZqServerConnectionState::GetDescriptionOverride() const {
  return mDescriptionOverride.Get(ReadyDeadline());
}

bool ZqServerConnectionState::HasRelayMode(const char* mode) const {
  return mRelayModes.Get(ReadyDeadline()).count(mode) > 0;
}

bool ZqServerConnectionState::SupportsLiveRelay() const { return HasRelayMode(kLiveRelay); }
bool ZqServerConnectionState::SupportsMultiRelay() const { return HasRelayMode(kMultiRelay); }
bool ZqServerConnectionState::SupportsFileRelay() const { return HasRelayMode(kFileRelay); }

bool ZqServerConnectionState::SupportsFileDownloadViaWebSocket() const {
  return mFileDownloadViaWebsocket.Get(ReadyDeadline());
}

bool ZqServerConnectionState::SupportsContinuedFileDownloadViaWebSocket() const {
  return mContinuedFileDownloadViaWebsocket.Get(ReadyDeadline());
}

// Runs the callback under mMutex, unlike the ready callback, so an error callback must not call
// IsReady, Cancel or Takedown on this state.
void ZqServerConnectionState::SignalError() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOnError();
}

// Once ready, this returns false and leaves the error callback in place, so the owner still hears
// of later errors.
bool ZqServerConnectionState::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mReady) return false;
  mOnReady = [](std::shared_ptr<ZqServerConnectionState>) {};
  mOnError = [] {};
  return true;
}

// Works in either phase. Replacing the functions also releases whatever they had captured. A ready
// callback that SetReady has already copied out is not held back by this.
void ZqServerConnectionState::Takedown() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOnReady = [](std::shared_ptr<ZqServerConnectionState>) {};
  mOnError = [] {};
}
