#pragma once

#include <core/serverclient/connection/ZqServerDeviceDescription.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class ZqKeyValueList;

// The local program as it introduces itself to a recording server.
struct ZqServerConnectionProductConfig {
  std::string productName;
  // The whole version text, its description included.
  std::string productVersion;
  int32_t productId = 0;

  // The engine's main module's; empty texts and id 0 without an engine.
  static ZqServerConnectionProductConfig FromEngine();
};

// Hands the connect, close and error events of one connect attempt to its owner, until it is
// silenced. Its functions run with its lock held: they must not call back into it. Any thread.
class ZqServerConnectionStatus {
 public:
  using Callback = std::function<void()>;

  // All three functions must be callable.
  ZqServerConnectionStatus(Callback onConnect, Callback onClose, Callback onError);

  // Marks the attempt connected, then calls on-connect.
  void SignalConnect();
  // Marks it not connected, then calls on-close.
  void SignalClose();
  void SignalError();
  // Silences a status that has not signalled connect (true); one that has stays as it is (false).
  bool Cancel();
  // Silences it and marks it not connected.
  void Takedown();

 private:
  void SilenceUnlocked();

  Callback mOnConnect;
  Callback mOnClose;
  Callback mOnError;
  std::mutex mMutex;
  bool mConnected = false;
};

// A value that arrives once, asynchronously, and is read with a deadline: the first read waits
// until the deadline at most and fixes what every later read returns (the value when it had come
// by then, else the default). Later sets do nothing. Any thread.
template <typename T>
class ZqPromisedValue {
 public:
  explicit ZqPromisedValue(T defaultValue = T()) : mValue(std::move(defaultValue)), mFuture(mPromise.get_future()) {}

  void Set(T value) {
    std::call_once(mSetOnce, [&] { mPromise.set_value(std::move(value)); });
  }
  const T& Get(std::chrono::steady_clock::time_point deadline) const {
    std::call_once(mReadOnce, [&] {
      if (mFuture.wait_until(deadline) == std::future_status::ready) mValue = mFuture.get();
    });
    return mValue;
  }

 private:
  mutable T mValue;
  std::promise<T> mPromise;
  mutable std::future<T> mFuture;
  std::once_flag mSetOnce;
  mutable std::once_flag mReadOnce;
};

// What the handshake with one recording server learns: session id, the server's product, host
// name and type, its relay modes and download capabilities, and overrides of its name and
// description. It calls its ready function once, when the "StartSession" answer has been
// applied. The capability and override queries wait for a value that has not arrived yet until
// one second after the state turned ready at most; before that they do not wait, and whatever
// the first query of a value found holds for good. Always held by std::shared_ptr.
//
// Threads: the Set operations run on the command session's I/O thread, queries on any thread
// (the texts only after the ready function ran). SignalError calls its function with the lock
// held; the ready function runs without it.
class ZqServerConnectionState : public std::enable_shared_from_this<ZqServerConnectionState> {
 public:
  using ReadyCallback = std::function<void(std::shared_ptr<ZqServerConnectionState>)>;
  using ErrorCallback = std::function<void()>;

  // The relay modes a server may list under "modes".
  static constexpr const char* kLiveRelay = "LiveRelay";
  static constexpr const char* kMultiRelay = "MultiRelayMode";
  static constexpr const char* kFileRelay = "FileRelay";

  // Both functions must be callable.
  ZqServerConnectionState(ZqServerConnectionProductConfig config, ReadyCallback onReady, ErrorCallback onError);

  // The "StartSession" answer: "sessionId", "productName", "productVersion", "serverType" and
  // "hostname" (texts, empty when absent); "extendedServerConfig" may carry
  // "websocketDownloadSupported" and "contdWebsocketDownloadSupported". Then SetReady. A value of
  // the wrong type throws the value's type error where it is read, and the state stays not
  // ready.
  void SetSession(const ZqKeyValueList& body);
  // Moves the ready deadline to one second from now; the first call marks the state ready and
  // calls the ready function (its exceptions are logged).
  void SetReady();
  // The "GetCurrentServer" answer: "name" (the common-name override) and "devdesc" (the
  // description override; none without it).
  void SetCurrentServer(const ZqKeyValueList& body);
  // The "GetSupportedModes" answer: "modes", a list of texts.
  void SetSupportedRelayModes(const ZqKeyValueList& body);
  // The answers of the two download probes: "supported".
  void SetSupportsDownloadViaWebsocket(const ZqKeyValueList& body);
  void SetSupportsContinuedDownloadViaWebsocket(const ZqKeyValueList& body);

  const ZqServerConnectionProductConfig& GetProductConfig() const { return mConfig; }
  const std::string& GetSessionId() const { return mSessionId; }
  const std::string& GetProductName() const { return mProductName; }
  const std::string& GetProductVersion() const { return mProductVersion; }
  const std::string& GetServerHostName() const { return mServerHostName; }
  const std::string& GetServerType() const { return mServerType; }
  bool IsReady() const;

  std::string GetCommonNameOverride() const;
  // Empty when the server gave none.
  std::shared_ptr<ZqServerDeviceDescription> GetDescriptionOverride() const;
  bool SupportsLiveRelay() const;
  bool SupportsMultiRelay() const;
  bool SupportsFileRelay() const;
  bool SupportsFileDownloadViaWebSocket() const;
  bool SupportsContinuedFileDownloadViaWebSocket() const;

  // Calls the error function.
  void SignalError();
  // Silences a state that is not ready (true); a ready one stays as it is (false).
  bool Cancel();
  // Silences the state; it still takes values.
  void Takedown();

 private:
  std::chrono::steady_clock::time_point ReadyDeadline() const;
  bool HasRelayMode(const char* mode) const;

  const ZqServerConnectionProductConfig mConfig;
  std::string mSessionId;
  std::string mProductName;
  std::string mProductVersion;
  std::string mServerHostName;
  std::string mServerType;
  ZqPromisedValue<std::set<std::string>> mRelayModes;
  ZqPromisedValue<std::string> mCommonNameOverride;
  ZqPromisedValue<std::shared_ptr<ZqServerDeviceDescription>> mDescriptionOverride;
  ZqPromisedValue<bool> mFileDownloadViaWebsocket{false};
  ZqPromisedValue<bool> mContinuedFileDownloadViaWebsocket{false};
  bool mReady = false;
  ReadyCallback mOnReady;
  ErrorCallback mOnError;
  mutable std::mutex mMutex;
  // Nanoseconds of the steady clock; its epoch until the first SetReady.
  std::atomic<int64_t> mReadyDeadline{0};
};
