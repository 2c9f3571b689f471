#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include "zqf/network/websocket/internal/ZqTcpProgress.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqFileRegionDataBlock.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/thread/ZqJobTail.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <future>
#include <type_traits>
#include <utility>

namespace Websocket {

namespace websocket = boost::beast::websocket;

namespace {

// The completions of the connection's operations, one handler type per signature: operations of
// the same signature share the code that brings their completions to the strand.
using TransferCompletion = std::function<void(const boost::system::error_code&, std::size_t)>;
using Completion = std::function<void(const boost::system::error_code&)>;

// A read's completion being brought to its connection's strand on this thread, from a job of the
// I/O context with the strand free (ReadCompletionExecutor), and the one session job that the
// read's report asked for meanwhile, kept to run once the strand step has returned.
struct ReadCompletionRun {
  const void* connection;
  std::function<void()> job;
};

thread_local ReadCompletionRun* tReadCompletionRun = nullptr;

// A write completion that runs on `Executor` (the strand) and tells Asio that it continues the
// handler that starts the write: a write that completes at once then runs next on this thread
// rather than waking another thread of the context for it, and the messages of one write follow
// each other on one thread. A write started by a step that runs inside another job (see
// tInlineSteps) is no continuation, unless the job says so (WritesEndAfterJob, ZqJobTail): its completion
// would wait on the thread's own queue behind that job, which may wait for it.
template <typename Executor>
class ContinuedCompletion {
 public:
  using executor_type = Executor;
  ContinuedCompletion(Executor executor, TransferCompletion completion, bool continued)
      : mExecutor(std::move(executor)), mCompletion(std::move(completion)), mContinued(continued) {}
  executor_type get_executor() const noexcept { return mExecutor; }
  void operator()(const boost::system::error_code& error, std::size_t bytes) { mCompletion(error, bytes); }
  // Asked as each operation of the write starts: one that starts inside a read's completion is
  // none (the session job kept for after it may block this thread).
  friend bool asio_handler_is_continuation(ContinuedCompletion* completion) {
    return completion->mContinued && tReadCompletionRun == nullptr;
  }

 private:
  Executor mExecutor;
  TransferCompletion mCompletion;
  bool mContinued;
};

// How many steps of connections run on this thread inside a job of the I/O context other than
// the strand's own (PostStep found the strand free): the thread returns to that job, which may
// wait, so nothing that job may wait for is left on the thread's own queue of continuations.
thread_local int tInlineSteps = 0;

std::shared_ptr<const std::atomic<bool>> NeverWritten() { return std::make_shared<const std::atomic<bool>>(false); }

template <typename Stream>
boost::asio::io_context& ContextOf(Stream& stream) {
  return static_cast<boost::asio::io_context&>(
      boost::asio::query(stream.get_executor(), boost::asio::execution::context));
}

thread_local const ZqAsyncWebsocketConnection* tWritesEndAfterJob = nullptr;

// The executor of a read's completion: the connection's strand, through which the completion
// runs as before. When the strand is free here it runs the completion at once; the session job
// that its report posts then runs right after, on this thread outside the strand, as the next
// job of the thread would: not behind the reactor on the context's queue, where taking the
// reactor first would wake further threads before the command is even run. Nothing else the
// completion starts is left on the thread's own queue meanwhile (Dispatch, ContinuedCompletion).
template <typename Strand>
class ReadCompletionExecutor {
 public:
  ReadCompletionExecutor(Strand strand, const void* connection) : mStrand(std::move(strand)), mConnection(connection) {}

  boost::asio::execution_context& context() const noexcept { return mStrand.context(); }
  void on_work_started() const noexcept { mStrand.on_work_started(); }
  void on_work_finished() const noexcept { mStrand.on_work_finished(); }

  template <typename Function, typename Allocator>
  void dispatch(Function&& function, const Allocator& allocator) const {
    if (tReadCompletionRun != nullptr || tInlineSteps != 0 || mStrand.running_in_this_thread() ||
        !mStrand.get_inner_executor().running_in_this_thread()) {
      mStrand.dispatch(std::forward<Function>(function), allocator);
      return;
    }
    ReadCompletionRun run{mConnection, {}};
    tReadCompletionRun = &run;
    try {
      mStrand.dispatch(std::forward<Function>(function), allocator);
    } catch (...) {
      tReadCompletionRun = nullptr;
      if (run.job) boost::asio::post(mStrand.get_inner_executor(), std::move(run.job));
      throw;
    }
    tReadCompletionRun = nullptr;
    if (run.job) run.job();
  }
  template <typename Function, typename Allocator>
  void post(Function&& function, const Allocator& allocator) const {
    mStrand.post(std::forward<Function>(function), allocator);
  }
  template <typename Function, typename Allocator>
  void defer(Function&& function, const Allocator& allocator) const {
    mStrand.defer(std::forward<Function>(function), allocator);
  }

  friend bool operator==(const ReadCompletionExecutor& a, const ReadCompletionExecutor& b) noexcept {
    return a.mStrand == b.mStrand;
  }
  friend bool operator!=(const ReadCompletionExecutor& a, const ReadCompletionExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Strand mStrand;
  const void* mConnection;
};

}  // namespace

WritesEndAfterJob::WritesEndAfterJob(const ZqAsyncWebsocketConnection* connection) : mOuter(tWritesEndAfterJob) {
  tWritesEndAfterJob = connection;
}

WritesEndAfterJob::~WritesEndAfterJob() { tWritesEndAfterJob = mOuter; }

const ZqAsyncWebsocketConnection* WritesEndAfterJob::Current() { return tWritesEndAfterJob; }

template <typename Stream>
ZqAsioWebsocketConnection<Stream>::ZqAsioWebsocketConnection(std::shared_ptr<Stream> socket,
                                                             std::shared_ptr<WebsocketStream> websocket,
                                                             std::shared_ptr<AsioCountedConnection> counted)
    : mSocket(std::move(socket)),
      mWebsocket(std::move(websocket)),
      mStrand(boost::asio::make_strand(ContextOf(*mSocket).get_executor())),
      mReadTimer(std::make_shared<ZqAsioWebsocketTimer>(mSocket->get_executor())),
      mWriteTimer(std::make_shared<ZqAsioWebsocketTimer>(mSocket->get_executor())),
      mCloseTimer(mSocket->get_executor()) {
  mOpen = mWebsocket->is_open();
  // Each message leaves as one frame, written at once, not cut into frames of the library's
  // write buffer.
  mWebsocket->auto_fragment(false);
  // Called by the stream on the strand, while one of this connection's operations (which hold
  // it) reads.
  mWebsocket->control_callback(
      [this](websocket::frame_type kind, boost::beast::string_view /*payload*/) { OnControl(kind); });
  const auto endpoint = boost::beast::get_lowest_layer(*mSocket).remote_endpoint(mRemoteAddressError);
  if (!mRemoteAddressError) mRemoteAddress = endpoint.address().to_string();
  mCounted = counted ? std::move(counted) : std::make_shared<AsioCountedConnection>();
}

template <typename Stream>
ZqAsioWebsocketConnection<Stream>::~ZqAsioWebsocketConnection() {
  mCounted.reset();
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    mSession.reset();
  }
  try {
    mReadTimer->Cancel();
    mWriteTimer->Cancel();
  } catch (const std::exception& e) {
    ZqPrintError("Unable to stop websocket timer: %s", e.what());
  }
}

template <typename Stream>
std::shared_ptr<WebsocketSession> ZqAsioWebsocketConnection<Stream>::GetSession() {
  std::lock_guard<std::mutex> lock(mSessionMutex);
  return mSession;
}

// The connection's own jobs and steps go through one post operation each, held in std::function;
// the calls of a session whose calls return at once are made in place. A job posted by a step
// that the strand runs on its own (no other job of the thread waits below it) is deferred: it
// runs next on this thread once the step is done, instead of waking another thread for it.
template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::Dispatch(
    std::function<void(WebsocketSession&, ZqAsyncWebsocketConnection*)> call, bool writeReport) {
  auto session = GetSession();
  if (session && (writeReport ? session->WriteReportReturnsAtOnce() : session->CallsReturnAtOnce())) {
    try {
      call(*session, this);
    } catch (const std::exception& e) {
      ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
    }
    return;
  }
  session.reset();
  std::function<void()> job([self = this->shared_from_this(), call = std::move(call)]() mutable {
    try {
      if (auto session = self->GetSession()) call(*session, self.get());
    } catch (const std::exception& e) {
      ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
    }
  });
  if (tReadCompletionRun != nullptr && mStrand.running_in_this_thread()) {
    // Inside a read's completion: its first job runs when the strand step returns, any further
    // one on another thread (the first may block this one).
    if (tReadCompletionRun->connection == this && !tReadCompletionRun->job) {
      tReadCompletionRun->job = std::move(job);
    } else {
      boost::asio::post(mStrand.get_inner_executor(), std::move(job));
    }
  } else if (tInlineSteps == 0 && mStrand.running_in_this_thread()) {
    boost::asio::defer(mStrand.get_inner_executor(), std::move(job));
  } else {
    boost::asio::post(mStrand.get_inner_executor(), std::move(job));
  }
}

// A step requested on a thread of the I/O context, outside the strand, runs there at once when
// the strand is free, without waking another thread for it; otherwise it waits its turn.
template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::PostStep(std::function<void()> step) {
  if (!mStrand.running_in_this_thread() && mStrand.get_inner_executor().running_in_this_thread()) {
    struct Inline {
      Inline() { ++tInlineSteps; }
      ~Inline() { --tInlineSteps; }
      Inline(const Inline&) = delete;
      Inline& operator=(const Inline&) = delete;
    } running;
    boost::asio::dispatch(mStrand, std::move(step));
    return;
  }
  boost::asio::post(mStrand, std::move(step));
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::Run(std::shared_ptr<WebsocketSession> session) {
  {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    mSession = std::move(session);
  }
  Dispatch([](WebsocketSession& s, ZqAsyncWebsocketConnection* c) { s.OnAccept(AsioWebsocketErrorCode(), c); });
}

template <typename Stream>
std::string ZqAsioWebsocketConnection<Stream>::GetRemoteAddress() const {
  if (mRemoteAddressError) throw boost::system::system_error(mRemoteAddressError, "remote_endpoint");
  return mRemoteAddress;
}

template <typename Stream>
std::function<zqf::Observable<bool>(const std::string&)> ZqAsioWebsocketConnection<Stream>::GetWriteStringFunction() {
  return [weak = this->weak_from_this()](const std::string& text) -> zqf::Observable<bool> {
    if (auto self = weak.lock()) return self->WriteString(text);
    return NeverWritten();
  };
}

template <typename Stream>
std::function<zqf::Observable<bool>(const std::shared_ptr<const ZqDataBlock>&)>
ZqAsioWebsocketConnection<Stream>::GetWriteBinaryFunction() {
  return [weak = this->weak_from_this()](const std::shared_ptr<const ZqDataBlock>& data) -> zqf::Observable<bool> {
    if (auto self = weak.lock()) return self->WriteBinary(data);
    return NeverWritten();
  };
}

template <typename Stream>
std::function<void()> ZqAsioWebsocketConnection<Stream>::GetCloseFunction() {
  return [weak = this->weak_from_this()] {
    if (auto self = weak.lock()) self->Close();
  };
}

template <typename Stream>
bool ZqAsioWebsocketConnection<Stream>::IsOpen() const {
  return mOpen.load();
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::SetReadTimeout(int milliseconds) {
  std::lock_guard<std::mutex> lock(mTimeoutMutex);
  mReadTimeout = std::chrono::milliseconds(milliseconds);
}

// --- reading ---------------------------------------------------------------------------------

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::Read() {
  auto self = this->shared_from_this();
  if (mReadAhead) {
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(mReadAheadMutex);
      ++mReadsRequested;
      // A read in flight, or one read ahead already, serves this one: its end starts the next.
      if (!mReadInFlight && !mReadStartPosted && !mReadsEnded && mReadsStarted < mReadsRequested + mReadsAhead) {
        post = mReadStartPosted = true;
      }
    }
    if (post) PostStep([self] { self->StartDueRead(); });
    return;
  }
  std::chrono::nanoseconds timeout;
  {
    std::lock_guard<std::mutex> lock(mTimeoutMutex);
    timeout = mReadTimeout;
  }
  PostStep([self, timeout] { self->ReadInternal(timeout); });
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::StartDueRead() {
  {
    std::lock_guard<std::mutex> lock(mReadAheadMutex);
    mReadStartPosted = false;
    if (mReadInFlight || mReadsEnded || mReadsStarted >= mReadsRequested + mReadsAhead) return;
    mReadInFlight = true;
    ++mReadsStarted;
  }
  std::chrono::nanoseconds timeout;
  {
    std::lock_guard<std::mutex> lock(mTimeoutMutex);
    timeout = mReadTimeout;
  }
  try {
    StartRead(timeout);
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::ReadEnded(bool more) {
  if (!mReadAhead) {
    mReadQueue.Pop();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mReadAheadMutex);
    mReadInFlight = false;
    if (!more) mReadsEnded = true;
  }
  if (more) StartDueRead();
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::ReadInternal(std::chrono::nanoseconds timeout) {
  try {
    mReadQueue.Push([this, timeout] { StartRead(timeout); });
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::StartRead(std::chrono::nanoseconds timeout) {
  ++mRead;
  mReadPending = true;
  mPendingReadTimeout = timeout;
  mReadAtCheck = mReadBuffer.size();
  ArmReadTimer();
  mWebsocket->async_read(
      mReadBuffer,
      boost::asio::bind_executor(
          ReadCompletionExecutor<decltype(mStrand)>(mStrand, this),
          TransferCompletion([self = this->shared_from_this()](const boost::system::error_code& error,
                                                               std::size_t bytes) { self->OnRead(error, bytes); })));
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::ArmReadTimer() {
  mReadTimer->Start(mPendingReadTimeout, [weak = this->weak_from_this(), read = mRead] {
    if (auto self = weak.lock()) self->PostStep([self, read] { self->OnReadTimer(read); });
  });
}

// The read time-out measures the peer's silence: a message still arriving (a long one on a slow
// link: the read fills the buffer as its bytes come), or bytes the connection has not yet taken
// from the socket, move it on.
template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnReadTimer(uint64_t read) {
  try {
    if (!mReadPending || read != mRead) return;
    auto& socket = boost::beast::get_lowest_layer(*mSocket);
    const uint64_t unread = socket.is_open() ? ZqTcpBytesUnread(socket.native_handle()).value_or(0) : 0;
    if (mReadBuffer.size() != mReadAtCheck || unread > 0) {
      mReadAtCheck = mReadBuffer.size();
      ArmReadTimer();
      return;
    }
    OnTimeout();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  try {
    mReadTimer->Stop();
    mReadPending = false;
    AsioGlobalTcpConnectionStats::ReportBytesRead(bytes);
    if (error == websocket::error::closed) {
      mOpen = false;
      EndTimers();
      if (mReadAhead) ReadEnded(false);
      Dispatch([](WebsocketSession& s, ZqAsyncWebsocketConnection* c) { s.OnClose(AsioWebsocketErrorCode(), c); });
      return;
    }
    if (error == boost::asio::error::operation_aborted) {
      mOpen = false;
      if (mReadAhead) ReadEnded(false);
      return;
    }
    if (error) {
      mOpen = false;
      mReadBuffer.consume(bytes);
      Dispatch([error](WebsocketSession& s, ZqAsyncWebsocketConnection* c) {
        s.OnRead(nullptr, AsioWebsocketErrorCode(error), c);
      });
      ReadEnded(false);
      return;
    }
    const auto type = mWebsocket->got_binary() ? ZqWebSocketData::Binary : ZqWebSocketData::Text;
    auto message = std::make_shared<ZqWebSocketData>(type, mReadBuffer.Take(bytes));
    Dispatch([message](WebsocketSession& s, ZqAsyncWebsocketConnection* c) {
      s.OnRead(message, AsioWebsocketErrorCode(), c);
    });
    ReadEnded(true);
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnTimeout() {
  try {
    Dispatch([](WebsocketSession& s, ZqAsyncWebsocketConnection* c) { s.OnTimeout(c); });
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnControl(websocket::frame_type kind) {
  try {
    mReadTimer->Activity();
    mWriteTimer->Activity();
    if (kind == websocket::frame_type::close) mOpen = false;
    if (kind == websocket::frame_type::pong) {
      Dispatch([](WebsocketSession& s, ZqAsyncWebsocketConnection* c) { s.OnPong(c); });
    }
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
  }
}

// --- writing ---------------------------------------------------------------------------------

template <typename Stream>
zqf::Observable<bool> ZqAsioWebsocketConnection<Stream>::WriteString(const std::string& text) {
  auto self = this->shared_from_this();
  auto written = std::make_shared<std::atomic<bool>>(false);
  PostStep([self, text, written]() mutable { self->WriteInternal(std::move(text), {}, written, {}); });
  return written;
}

template <typename Stream>
zqf::Observable<bool> ZqAsioWebsocketConnection<Stream>::WriteBinary(std::shared_ptr<const ZqDataBlock> data) {
  if (!data) throw std::invalid_argument("ZqAsioWebsocketConnection::WriteBinary: no data");
  std::vector<ZqWebSocketMessageParts> messages;
  messages.push_back({std::move(data), nullptr});
  return WriteBinaryMessages(std::move(messages));
}

template <typename Stream>
zqf::Observable<bool> ZqAsioWebsocketConnection<Stream>::WriteBinaryMessages(
    std::vector<ZqWebSocketMessageParts> messages, WriteDone done) {
  if (messages.empty()) throw std::invalid_argument("ZqAsioWebsocketConnection::WriteBinaryMessages: no messages");
  for (const auto& message : messages) {
    if (!message.head) throw std::invalid_argument("ZqAsioWebsocketConnection::WriteBinary: no data");
  }
  auto self = this->shared_from_this();
  auto written = std::make_shared<std::atomic<bool>>(false);
  PostStep([self, messages = std::move(messages), written, done = std::move(done)]() mutable {
    self->WriteInternal({}, std::move(messages), written, std::move(done));
  });
  return written;
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::WriteInternal(std::string text, std::vector<ZqWebSocketMessageParts> messages,
                                                      std::shared_ptr<std::atomic<bool>> written, WriteDone done) {
  try {
    // After a close has been requested nothing more is sent: the write is dropped rather than
    // kept for ever behind the close frame.
    if (mCloseRequested.load()) return;
    uint64_t size = messages.empty() ? text.size() : 0;
    for (const auto& message : messages) size += message.Size();
    const uint64_t queued = mQueuedWriteBytes.load();
    const uint64_t limit = mWriteQueueLimit.load();
    if (queued > 0 && queued + size > limit) {
      ZqPrintError("Websocket write queue of %s holds %llu bytes, over its limit of %llu: closing with 1008",
                   mRemoteAddress.c_str(), static_cast<unsigned long long>(queued),
                   static_cast<unsigned long long>(limit));
      CloseInternal(websocket::close_reason(websocket::close_code::policy_error));
      return;
    }
    mQueuedWriteBytes += size;
    mWriteQueue.Push([this, text = std::move(text), messages = std::move(messages), written = std::move(written),
                      done = std::move(done)]() mutable {
      StartWrite(std::move(text), std::move(messages), std::move(written), std::move(done));
    });
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::StartWrite(std::string text, std::vector<ZqWebSocketMessageParts> messages,
                                                   std::shared_ptr<std::atomic<bool>> written, WriteDone done) {
  mWriteDone = std::move(done);
  mTextWriteBuffer = std::move(text);
  mBinaryWriteBuffers = std::move(messages);
  mNextBinaryWrite = 0;
  WriteNextMessage(std::move(written));
}

// One message of the write at the strand: the text, or the next of the binary messages. Each
// gets the write time-out of its own; the next follows from the completion, on the strand.
template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::WriteNextMessage(std::shared_ptr<std::atomic<bool>> written) {
  auto onTimeout = [weak = this->weak_from_this()] {
    if (auto self = weak.lock()) self->OnTimeout();
  };
  // Moves the time-out on; the timer cancels no wait for it.
  mWriteTimer->Start(kWriteTimeout, std::move(onTimeout));
  // Both kinds go out through one write operation of one buffer type: a message's head and its
  // body (the text, and nothing after it).
  std::array<boost::asio::const_buffer, 2> buffers;
  if (!mBinaryWriteBuffers.empty()) {
    const ZqWebSocketMessageParts& message = mBinaryWriteBuffers[mNextBinaryWrite++];
    mWebsocket->binary(true);
    buffers[0] = boost::asio::const_buffer(message.head->Data(), message.head->Size());
    if (message.body && message.body->Size() > 0) {
      if constexpr (std::is_same_v<Stream, TcpSocket>) {
        if (mSendsFileBodies) {
          if (auto file = std::dynamic_pointer_cast<const ZqFileRegionDataBlock>(message.body)) {
            buffers[1] = mWebsocket->next_layer().StandIn(std::move(file));
          }
        }
      }
      if (buffers[1].size() == 0) {
        try {
          buffers[1] = boost::asio::const_buffer(message.body->Data(), message.body->Size());
        } catch (const std::exception& e) {
          // A body that cannot be read: the write fails as a failed send would.
          ZqPrintError("%s: a message's body cannot be read: %s", __PRETTY_FUNCTION__, e.what());
          OnWrite(boost::system::errc::make_error_code(boost::system::errc::io_error), 0,
                  buffers[0].size() + message.body->Size(), std::move(written));
          return;
        }
      }
    }
  } else {
    mWebsocket->text(true);
    buffers[0] = boost::asio::const_buffer(mTextWriteBuffer.data(), mTextWriteBuffer.size());
  }
  const uint64_t size = buffers[0].size() + buffers[1].size();
  const bool continued = tInlineSteps == 0 || (WritesEndAfterJob::Current() == this && ZqJobTail::Active());
  auto completion = ContinuedCompletion<decltype(mStrand)>(
      mStrand,
      TransferCompletion([self = this->shared_from_this(), written = std::move(written), size](
                             const boost::system::error_code& error, std::size_t bytes) mutable {
        self->OnWrite(error, bytes, size, std::move(written));
      }),
      continued);
  mWebsocket->async_write(buffers, std::move(completion));
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnWrite(const boost::system::error_code& error, std::size_t bytes,
                                                uint64_t size, std::shared_ptr<std::atomic<bool>> written) {
  try {
    if constexpr (std::is_same_v<Stream, TcpSocket>) mWebsocket->next_layer().ReleaseStandIn();
    AsioGlobalTcpConnectionStats::ReportBytesWritten(bytes);
    mQueuedWriteBytes -= size;
    if (!error && mNextBinaryWrite < mBinaryWriteBuffers.size()) {
      // The next message of the same write: the session hears of the write once, at its end.
      mBinaryWriteBuffers[mNextBinaryWrite - 1] = {};
      WriteNextMessage(std::move(written));
      return;
    }
    mWriteTimer->Stop();
    written->store(true);
    // What a failed write did not send leaves the queue's count with it.
    for (size_t i = mNextBinaryWrite; i < mBinaryWriteBuffers.size(); ++i) {
      mQueuedWriteBytes -= mBinaryWriteBuffers[i].Size();
    }
    mBinaryWriteBuffers.clear();
    mNextBinaryWrite = 0;
    if (error) mOpen = false;
    if (WriteDone done = std::move(mWriteDone)) {
      mWriteDone = nullptr;
      done(error);
    } else {
      Dispatch(
          [error](WebsocketSession& s, ZqAsyncWebsocketConnection* c) { s.OnWrite(AsioWebsocketErrorCode(error), c); },
          true);
    }
    if (error == boost::asio::error::operation_aborted) return;
    mWriteQueue.Pop();
    const int64_t waiting = mWriteQueue.Length();
    const auto now = std::chrono::steady_clock::now();
    if (waiting >= 3 && now - mLastWriteQueueWarning > std::chrono::seconds(1)) {
      mLastWriteQueueWarning = now;
      ZqPrintWarning("Websocket WriteQueue length is large: %d", static_cast<int>(waiting));
    }
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
  }
}

// --- pinging ---------------------------------------------------------------------------------

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::SendPing() {
  auto self = this->shared_from_this();
  PostStep([self] { self->SendPingInternal(); });
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::SendPingInternal() {
  try {
    mPingQueue.Push([this] {
      mWebsocket->async_ping(
          {}, boost::asio::bind_executor(
                  mStrand, Completion([self = this->shared_from_this()](const boost::system::error_code& error) {
                    self->OnPing(error);
                  })));
    });
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnPing(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  if (error) ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.message().c_str());
  mPingQueue.Pop();
}

// --- closing ---------------------------------------------------------------------------------

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::Close() {
  auto self = this->shared_from_this();
  PostStep([self] { self->CloseInternal(websocket::close_reason(websocket::close_code::normal)); });
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::CloseWith(uint16_t code, const std::string& reason) {
  auto self = this->shared_from_this();
  // A close frame's reason takes 123 bytes at most.
  std::string text = reason.substr(0, websocket::reason_string::max_size_n);
  PostStep([self, code, text = std::move(text)] {
    self->CloseInternal(websocket::close_reason(static_cast<websocket::close_code>(code),
                                                boost::beast::string_view(text.data(), text.size())));
  });
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::CloseInternal(websocket::close_reason reason) {
  try {
    if (mCloseRequested.exchange(true)) {
      ZqPrintError("Close already called");
      return;
    }
    mOpen = false;
    mCloseTimer.expires_after(kCloseTimeout);
    mCloseTimer.async_wait(boost::asio::bind_executor(
        mStrand, Completion([self = this->shared_from_this()](const boost::system::error_code& error) {
          self->OnCloseTimer(error);
        })));
    mWriteQueue.Push([this, reason] {
      try {
        mWebsocket->async_close(
            reason, boost::asio::bind_executor(
                        mStrand, Completion([self = this->shared_from_this()](const boost::system::error_code& error) {
                          self->OnClose(error);
                        })));
      } catch (const std::exception& e) {
        ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
      }
    });
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnClose(const boost::system::error_code& error) {
  // The close timer decides: whoever cancels or fires it first acts.
  if (mCloseTimer.cancel() == 0) return;
  if (error == boost::asio::error::operation_aborted) {
    ZqPrintMessage("Clean close from server cancelled.");
    return;
  }
  if (error) {
    ZqPrintError("%s got error: %s", __PRETTY_FUNCTION__, error.message().c_str());
    ForceCloseSocket();
    return;
  }
  EndTimers();
  Dispatch([](WebsocketSession& s, ZqAsyncWebsocketConnection* c) { s.OnClose(AsioWebsocketErrorCode(), c); });
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::OnCloseTimer(const boost::system::error_code& error) {
  try {
    if (error == boost::asio::error::operation_aborted) return;
    if (error) {
      ZqPrintError("%s got error: %s. Closing socket.", __PRETTY_FUNCTION__, error.message().c_str());
    } else {
      ZqPrintWarning("%s: No reply to closing handshake. Closing socket.", __PRETTY_FUNCTION__);
    }
    ForceCloseSocket();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::EndTimers() {
  mReadTimer->Cancel();
  mWriteTimer->Cancel();
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::ForceCloseSocket() {
  mOpen = false;
  auto& socket = boost::beast::get_lowest_layer(*mSocket);
  boost::system::error_code error;
  // Bytes the peer has not taken would keep the socket, with its buffer, for minutes behind an
  // end that cannot go out before them: such a socket is reset instead.
  if (socket.is_open() && ZqTcpBytesUnacknowledged(socket.native_handle()).value_or(0) > 0) {
    socket.set_option(boost::asio::socket_base::linger(true, 0), error);
  }
  socket.shutdown(TcpSocket::shutdown_both, error);
  if (error && error != boost::asio::error::not_connected) {
    ZqPrintError("%s got error on shutdown: %s", __PRETTY_FUNCTION__, error.message().c_str());
  }
  socket.close(error);
  if (error) ZqPrintError("%s got error on close: %s", __PRETTY_FUNCTION__, error.message().c_str());
  EndTimers();
  try {
    Dispatch([](WebsocketSession& s, ZqAsyncWebsocketConnection* c) { s.OnClose(AsioWebsocketErrorCode(), c); });
  } catch (const std::exception& e) {
    ZqPrintError("%s got error calling session->OnClose(): %s", __PRETTY_FUNCTION__, e.what());
  }
}

template <typename Stream>
bool ZqAsioWebsocketConnection<Stream>::ForceClose() {
  if (mCloseRequested.exchange(true)) return false;
  PostStep([self = this->shared_from_this()] { self->ForceCloseSocket(); });
  return true;
}

// --- authentication --------------------------------------------------------------------------

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::AwaitAuthentication(uint64_t messageLimit,
                                                            std::function<void()> authenticated) {
  {
    std::lock_guard<std::mutex> lock(mAuthenticationMutex);
    mAwaitingAuthentication = true;
    mAuthenticated = std::move(authenticated);
  }
  {
    // Nothing is read ahead under the limit of an unauthenticated client.
    std::lock_guard<std::mutex> lock(mReadAheadMutex);
    mReadsAhead = 0;
  }
  PostStep([self = this->shared_from_this(), messageLimit] {
    self->mAuthenticatedMessageLimit = self->mWebsocket->read_message_max();
    self->mWebsocket->read_message_max(static_cast<std::size_t>(messageLimit));
  });
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::SetAuthenticated() {
  std::function<void()> authenticated;
  {
    std::lock_guard<std::mutex> lock(mAuthenticationMutex);
    if (!mAwaitingAuthentication) return;
    mAwaitingAuthentication = false;
    std::swap(authenticated, mAuthenticated);
  }
  // Ahead of the reads the session requests afterwards: the strand runs steps in order.
  PostStep([self = this->shared_from_this()] {
    self->mWebsocket->read_message_max(self->mAuthenticatedMessageLimit);
    if (!self->mReadAhead) return;
    {
      std::lock_guard<std::mutex> lock(self->mReadAheadMutex);
      self->mReadsAhead = 1;
    }
    self->StartDueRead();
  });
  if (authenticated) authenticated();
}

template <typename Stream>
void ZqAsioWebsocketConnection<Stream>::WithSocket(const std::function<void(TcpSocket&)>& operation) {
  auto& context = ContextOf(*mSocket);
  if (mStrand.running_in_this_thread()) {
    operation(boost::beast::get_lowest_layer(*mSocket));
    return;
  }
  auto task = std::make_shared<std::packaged_task<void()>>(
      [this, &operation] { operation(boost::beast::get_lowest_layer(*mSocket)); });
  std::future<void> done = task->get_future();
  PostStep([self = this->shared_from_this(), task] { (*task)(); });
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (context.stopped()) throw ZqTcpConnectionClosedException("Connection closed from connection handler");
  }
  done.get();
}

template class ZqAsioWebsocketConnection<TcpSocket>;
template class ZqAsioWebsocketConnection<TlsStream>;

}  // namespace Websocket
