/*
 * Runs one websocket session per API client, for key-value or for string messages. An accepted
 * connection is wired to the API's streams, gets its initial responses and then asks for its first
 * read; after that a text frame is run as a command and a binary frame is pushed to the API. Large
 * text frames take their turn in a shared LargeMessageBudget, and frames that arrive meanwhile are
 * held in order. The session asks for its reads itself, so a path that handles a frame must also
 * ask for the next read or record it as owed.
 */
#include <modules/api/ExternalApiServlet.h>

#include <zqf/api/formatters/DataMessageFormatter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/server/HttpServletResponse.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Api {

namespace {

// How the two message types travel.
template <typename T>
struct Frames;

// Key-value messages leave through the connection's string writes, unlike the std::string variant
// below, which writes binary. Requests of both are read from text frames.
template <>
struct Frames<ZqKeyValueList> {
  // Read where the message's bytes lie: a request may be megabytes of JSON.
  static ZqKeyValueList FromText(const ZqWebSocketData& message) {
    return DataMessageFormatter<ZqKeyValueList>().Parse(message.GetPayload());
  }
  static auto Writer(Websocket::ZqAsyncWebsocketConnection* connection) { return connection->GetWriteStringFunction(); }
  static auto Format(const ZqKeyValueList& message) { return DataMessageFormatter<ZqKeyValueList>().Format(message); }
  static void Write(Websocket::ZqAsyncWebsocketConnection* connection, const ZqKeyValueList& message) {
    connection->WriteString(Format(message));
  }
  static ZqKeyValueList Empty() { return ZqKeyValueList(); }
};

template <>
struct Frames<std::string> {
  static std::string FromText(const ZqWebSocketData& message) { return message.GetString(); }
  static auto Writer(Websocket::ZqAsyncWebsocketConnection* connection) { return connection->GetWriteBinaryFunction(); }
  static auto Format(const std::string& message) { return DataMessageFormatter<std::string>().Format(message); }
  static void Write(Websocket::ZqAsyncWebsocketConnection* connection, const std::string& message) {
    connection->WriteBinary(Format(message));
  }
  static std::string Empty() { return std::string(); }
};

// The newest write of a session, as its writer reports it.
class LastWrite {
 public:
  void Set(zqf::Observable<bool> written) {
    std::lock_guard<std::mutex> lock(mMutex);
    mWritten = std::move(written);
  }
  // Hands out a copy, so a caller can wait on it without holding the mutex that Set needs.
  zqf::Observable<bool> Get() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWritten;
  }

 private:
  mutable std::mutex mMutex;
  zqf::Observable<bool> mWritten;
};

// A write that never completes (a client that stopped reading) holds the takedown up for
// at most this long.
constexpr std::chrono::milliseconds kReplyWriteWait{2000};

// Polls once a millisecond until the write is reported done or the time is up. An empty observable
// means there is no write to wait for, as when the kill comes before any stream write.
void WaitUntilWritten(const zqf::Observable<bool>& written) {
  if (!written) return;
  const auto end = std::chrono::steady_clock::now() + kReplyWriteWait;
  while (!written->load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A text frame that the host's budget of large messages counts.
bool IsLarge(const std::shared_ptr<ZqWebSocketData>& message) {
  // A null message is not large, and binary frames of any size bypass the budget. A text frame of
  // exactly kLargeBytes already counts.
  return message && message->IsOfType(ZqWebSocketData::Text) && message->Size() >= LargeMessageBudget::kLargeBytes;
}

}  // namespace

void AnswerPlainRequestOnApiPath(HttpServletResponse& response) {
  response.SetContentLength(0);
  response.SetResponseCode(HttpServletResponse::NotFound);
  response.KillConnection();
}

template <typename T>
ExternalApiSession<T>::ExternalApiSession(std::unique_ptr<IExternalApi<T>> api,
                                          std::shared_ptr<ExternalApiAccessController> accessController,
                                          LargeMessageBudget& budget)
    : mApi(std::move(api)), mAccessController(std::move(accessController)), mBudget(budget) {}

template <typename T>
void ExternalApiSession<T>::OnAccept(const WebsocketErrorCode& error,
                                     Websocket::ZqAsyncWebsocketConnection* connection) {
  // After a failed accept nothing is connected and no read is asked for, so the session stays
  // idle.
  if (error) {
    ZqPrintWarning("%s got error on accept: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
    return;
  }
  // The read comes last: the streams are connected and the initial responses written before the
  // client's first command can run.
  ConnectStreams(connection);
  PushInitial(connection);
  connection->Read();
}

template <typename T>
void ExternalApiSession<T>::ConnectStreams(Websocket::ZqAsyncWebsocketConnection* connection) {
  auto write = Frames<T>::Writer(connection);
  // The reply that carries the kill is the session's last write before the kill signal: the
  // server goes down only once it has been written, so the client gets its answer.
  auto lastWrite = std::make_shared<LastWrite>();
  // The returned status looks up, whenever it is asked, whether this very write has completed. A
  // failure to format or write becomes an empty status, so the exception does not reach whoever
  // feeds the stream.
  mApi->ConnectToStreams([write, lastWrite](const T& message) -> SendStatus {
    try {
      const zqf::Observable<bool> written = write(Frames<T>::Format(message));
      lastWrite->Set(written);
      return SendStatus([written] { return written && written->load(); });
    } catch (const std::exception& e) {
      ZqPrintWarning("Writing api stream failed: %s", e.what());
      return SendStatus();
    }
  });
  // The wait runs on a pool thread, since waiting here would hold up the command that raised the
  // kill for up to two seconds. The capture reads lastWrite when the signal fires, so writes made
  // after that do not prolong the wait.
  mApi->ConnectToKill([controller = mAccessController, lastWrite] {
    ZqPrintMessage("Taking down external api due to kill signal from command handler");
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [controller, reply = lastWrite->Get()] {
              WaitUntilWritten(reply);
              if (controller) controller->Takedown();
            },
            "");
  });
}

template <typename T>
void ExternalApiSession<T>::PushInitial(Websocket::ZqAsyncWebsocketConnection* connection) {
  for (const auto& response : mApi->GetInitialResponses()) {
    try {
      // An empty function is reported through the same catch as a failing one, and the remaining
      // responses are still sent.
      if (!response) throw std::bad_function_call();
      WriteData(response(), connection);
    } catch (const std::exception& e) {
      ZqPrintError("Writing initial api response failed: %s", e.what());
    }
  }
}

template <typename T>
void ExternalApiSession<T>::WriteData(const T& message, Websocket::ZqAsyncWebsocketConnection* connection) const {
  Frames<T>::Write(connection, message);
}

template <typename T>
void ExternalApiSession<T>::OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
                                   Websocket::ZqAsyncWebsocketConnection* connection) {
  // No further read is asked for after an error; the connection is closed instead.
  if (error) {
    ZqPrintError("Got error reading from websocket: %s", error.GetMessage().c_str());
    connection->Close();
    return;
  }
  bool large = false;
  {
    // Decides under one lock whether the frame is handled now or held, so a frame cannot slip past
    // a large one that is still being taken. A held frame asks for no read but raises mReadsOwed:
    // a large frame with one held behind it leaves 2 owed, and Resume asks for both.
    std::lock_guard<std::mutex> held(mHeldMutex);
    if (mHolding) {
      mHeld.push_back(std::move(message));
      ++mReadsOwed;
      return;
    }
    if (IsLarge(message)) {
      mHolding = large = true;
      ++mReadsOwed;
    }
  }
  if (large) {
    TakeLarge(std::move(message), connection);
  } else {
    HandleFrame(message, connection, true);
  }
}

// The frame is handled here when there is no handle, later by the budget when it has room, or
// answered with an error report when it has not. Each of these ways ends in Resume, and without
// that the session would go on holding frames and never read again.
template <typename T>
void ExternalApiSession<T>::TakeLarge(std::shared_ptr<ZqWebSocketData> message,
                                      Websocket::ZqAsyncWebsocketConnection* connection) {
  const std::size_t bytes = message->Size();
  const std::shared_ptr<Websocket::ZqAsyncWebsocketConnection> handle = connection->GetHandle().lock();
  if (!handle) {
    // Nothing to come back to later.
    HandleFrame(message, connection, false);
    Resume(connection);
    return;
  }
  // The connection, which owns the session, stays while the frame waits.
  const bool taken = mBudget.Run(bytes, [this, handle, message] {
    // A client gone meanwhile: its message is not read.
    if (handle->IsOpen()) HandleFrame(message, handle.get(), false);
    Resume(handle.get());
  });
  if (!taken) {
    WriteData(mApi->ErrorReport("Error receiving string data: " + mBudget.RefusalText(bytes), Frames<T>::Empty()),
              connection);
    Resume(connection);
  }
}

// Works off the held frames in order. Only when none is left does it clear mHolding and take over
// the owed reads, both under the lock, so a frame arriving at that moment is either found in the
// queue or handled the normal way.
template <typename T>
void ExternalApiSession<T>::Resume(Websocket::ZqAsyncWebsocketConnection* connection) {
  for (;;) {
    std::shared_ptr<ZqWebSocketData> next;
    unsigned reads = 0;
    {
      std::lock_guard<std::mutex> held(mHeldMutex);
      if (mHeld.empty()) {
        mHolding = false;
        reads = std::exchange(mReadsOwed, 0);
      } else {
        next = std::move(mHeld.front());
        mHeld.pop_front();
      }
    }
    if (!next) {
      // Asked for outside mHeldMutex, because the frame that a read brings goes to OnRead, which
      // takes that mutex.
      for (unsigned i = 0; i < reads; ++i) connection->Read();
      return;
    }
    // Another large frame has to queue in the budget again. mHolding stays set and its read was
    // counted when it was held, so this loop just ends; TakeLarge leads back to Resume.
    if (IsLarge(next)) {
      TakeLarge(std::move(next), connection);
      return;
    }
    HandleFrame(next, connection, false);
  }
}

// With readNext false the read is already in mReadsOwed, and asking for it here as well would
// count it twice.
template <typename T>
void ExternalApiSession<T>::HandleFrame(const std::shared_ptr<ZqWebSocketData>& message,
                                        Websocket::ZqAsyncWebsocketConnection* connection, bool readNext) {
  // Locked before the next read is asked for, so a following frame that arrives on another thread
  // waits here until this one lets go.
  std::unique_lock<std::mutex> lock(mMutex);
  // The next frame is on its way while this one is handled.
  if (readNext) connection->Read();
  // An empty message is skipped, but its read has been asked for by now, so the session goes on.
  if (!message) return;
  if (message->IsOfType(ZqWebSocketData::Text)) {
    try {
      T request = Frames<T>::FromText(*message);
      // This job returns right after the command: what is left of the writes of its answer
      // waits until then, on this thread.
      const Websocket::WritesEndAfterJob answers(connection);
      // A command that syncs with binary data runs under mMutex, so binary frames sent after it
      // are pushed only once it is done. Other commands release the lock first, and a slow one
      // does not hold up the frames behind it. The question comes before the move, which empties
      // the request.
      if (mApi->SyncsWithBinary(request)) {
        mApi->RunCommand(std::move(request));
        lock.unlock();
      } else {
        lock.unlock();
        mApi->RunCommand(std::move(request));
      }
    } catch (const std::exception& e) {
      WriteData(mApi->ErrorReport(std::string("Error receiving string data: ") + e.what(), Frames<T>::Empty()),
                connection);
    }
    return;
  }
  if (message->IsOfType(ZqWebSocketData::Binary)) {
    try {
      // mMutex is still held here, which keeps pushed data in order with the commands that sync
      // with it.
      mApi->PushBinary(message->GetBinary());
    } catch (const std::exception& e) {
      WriteData(mApi->ErrorReport(std::string("Error pushing binary data: ") + e.what(), Frames<T>::Empty()),
                connection);
    }
  }
}

template <typename T>
void ExternalApiSession<T>::OnWrite(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection*) {
  // A cancelled write is left out of the log, since it was called off and did not fail.
  if (error && error.GetType() != WebsocketErrorCode::Cancelled) {
    ZqPrintError("%s: write failed, reason: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
  }
}

template <typename T>
void ExternalApiSession<T>::OnClose(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection*) {
  if (error) ZqPrintError("%s: websocket close failed, reason: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
}

template <typename T>
void ExternalApiSession<T>::OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) {
  mPingWatch.OnTimeout(connection);
}

template <typename T>
void ExternalApiSession<T>::OnPong(Websocket::ZqAsyncWebsocketConnection*) {
  mPingWatch.OnPong();
}

template <typename T>
void ExternalApiServlet<T>::HandleGet(const HttpServletRequest&, HttpServletResponse& response) {
  AnswerPlainRequestOnApiPath(response);
}

template <typename T>
std::unique_ptr<WebsocketSession> ExternalApiServlet<T>::CreateWebsocketSession(
    const HttpServletRequest&, const std::string& remoteAddress) const {
  std::unique_ptr<IExternalApi<T>> api = mApiFactory(remoteAddress);
  // The session uses its API without testing for null, so a factory that yields none must end
  // here.
  if (!api) throw std::runtime_error("Unable to set up api");
  return std::make_unique<ExternalApiSession<T>>(std::move(api), mAccessController);
}

// The member bodies are in this source file, so the message types in use have to be instantiated
// here. A further type needs its own lines here and its own Frames specialization.
template class ExternalApiSession<ZqKeyValueList>;
template class ExternalApiSession<std::string>;
template class ExternalApiServlet<ZqKeyValueList>;
template class ExternalApiServlet<std::string>;

}  // namespace Api
