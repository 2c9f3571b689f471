/*
 * Ties signal registrations to object lifetime: a ZqScopedConnection holds a shared implementation
 * object whose destruction disconnects, unblocks or calls a close function. Boost connections go
 * into SingleImpl or PairImpl, while Wrap builds a registration from a plain function and also
 * returns a runner that passes calls through only while the registration lives and is not blocked.
 * CreateTemporaryBlocking returns another ZqScopedConnection, and the block lasts as long as that
 * object's implementation does.
 */
#include <zqf/signal/ZqScopedConnection.h>

#include <zqf/log/ZqLog.h>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/shared_connection_block.hpp>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

class SingleBlockingImpl final : public ZqScopedConnectionImpl {
 public:
  // The shared_connection_block blocks when constructed and unblocks when destroyed. Boost counts
  // these blocks, so with two alive the slot stays silent until both are gone.
  explicit SingleBlockingImpl(const boost::signals2::connection& connection) : block_(connection) {}
  // Speaks of the block, which holds while this object lives, and does not ask whether the blocked
  // connection still exists.
  bool Connected() const override { return true; }

 private:
  boost::signals2::shared_connection_block block_;
};

class PairBlockingImpl final : public ZqScopedConnectionImpl {
 public:
  PairBlockingImpl(const boost::signals2::connection& first, const boost::signals2::connection& second)
      : first_(first), second_(second) {}
  bool Connected() const override { return true; }

 private:
  // Released in reverse order: second, then first.
  boost::signals2::shared_connection_block first_;
  boost::signals2::shared_connection_block second_;
};

class SingleImpl final : public ZqScopedConnectionImpl {
 public:
  explicit SingleImpl(boost::signals2::connection connection) : connection_(std::move(connection)) {}
  // The block receives a connection handle without ownership, so destroying this SingleImpl
  // disconnects the slot even while a block is out.
  ZqScopedConnection CreateTemporaryBlocking() override {
    return ZqScopedConnection(std::make_shared<SingleBlockingImpl>(connection_));
  }
  bool Connected() const override { return connection_.connected(); }

 private:
  boost::signals2::scoped_connection connection_;
};

class PairImpl final : public ZqScopedConnectionImpl {
 public:
  PairImpl(boost::signals2::connection first, boost::signals2::connection second)
      : first_(std::move(first)), second_(std::move(second)) {}
  ZqScopedConnection CreateTemporaryBlocking() override {
    return ZqScopedConnection(std::make_shared<PairBlockingImpl>(first_, second_));
  }
  // One live half is enough: with first_ disconnected and second_ connected the pair still counts
  // as connected.
  bool Connected() const override { return first_.connected() || second_.connected(); }

 private:
  // Disconnected in reverse order: second, then first.
  boost::signals2::scoped_connection first_;
  boost::signals2::scoped_connection second_;
};

// A wrapped registration: close runs once, under the mutex that also orders the runner's calls.
class ZqScopedConnectionWrapper final : public ZqScopedConnectionImpl,
                                        public std::enable_shared_from_this<ZqScopedConnectionWrapper> {
 public:
  explicit ZqScopedConnectionWrapper(std::function<void()> close) : close_(std::move(close)) {}

  // An exception must not leave a destructor, so a std::exception from close_ is logged and
  // dropped. An empty close_ ends there too, as std::bad_function_call.
  ~ZqScopedConnectionWrapper() override {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      close_();
    } catch (const std::exception& e) {
      ZqPrintError("Got error closing connection wrapper: %s", e.what());
    }
  }

  // A second wrapper that blocks this one while it lives. Overlapping blocks share one flag:
  // the first to go unblocks.
  ZqScopedConnection CreateTemporaryBlocking() override {
    // The closure below owns the blocked wrapper. If the original handle is dropped while the
    // block is out, the close function therefore waits until the block is gone as well.
    std::shared_ptr<ZqScopedConnectionWrapper> blocked = shared_from_this();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocked_ = true;
    }
    return ZqScopedConnection(std::make_shared<ZqScopedConnectionWrapper>([blocked] {
      std::lock_guard<std::mutex> lock(blocked->mutex_);
      blocked->blocked_ = false;
    }));
  }

  bool Connected() const override { return true; }

  static void Run(const std::weak_ptr<ZqScopedConnectionWrapper>& weak, const std::function<void()>& function) {
    std::shared_ptr<ZqScopedConnectionWrapper> wrapper = weak.lock();
    if (!wrapper) {
      return;
    }
    // Declared after `wrapper`, so the mutex is released before the reference. If this call ends
    // up holding the last reference, the destructor can then lock the same mutex. The mutex is not
    // recursive: `function` must not call CreateTemporaryBlocking on this wrapper.
    std::lock_guard<std::mutex> lock(wrapper->mutex_);
    if (!wrapper->blocked_) {
      function();
    }
  }

 private:
  std::function<void()> close_;
  std::mutex mutex_;
  bool blocked_ = false;
};

}  // namespace

// The fallback for implementations that do not override it, such as SingleBlockingImpl and
// PairBlockingImpl: a block made from a boost connection cannot itself be blocked.
ZqScopedConnection ZqScopedConnectionImpl::CreateTemporaryBlocking() {
  throw std::runtime_error(std::string("ZqScopedConnection::CreateTemporaryBlocking not available for this "
                                       "implementation ") +
                           "virtual ZqScopedConnection ZqScopedConnectionImpl::CreateTemporaryBlocking()");
}

ZqScopedConnection::ZqScopedConnection(ZqConnection&& connection)
    : impl_(std::make_shared<SingleImpl>(connection.GetConnection())) {}

ZqScopedConnection::ZqScopedConnection(const ZqConnection& connection)
    : impl_(std::make_shared<SingleImpl>(connection.GetConnection())) {}

ZqScopedConnection::ZqScopedConnection(ZqConnection&& first, ZqConnection&& second)
    : impl_(std::make_shared<PairImpl>(first.GetConnection(), second.GetConnection())) {}

ZqScopedConnection::ZqScopedConnection(const ZqConnection& first, const ZqConnection& second)
    : impl_(std::make_shared<PairImpl>(first.GetConnection(), second.GetConnection())) {}

ZqScopedConnection::ZqScopedConnection(std::shared_ptr<ZqScopedConnectionImpl> impl) : impl_(std::move(impl)) {}

ZqScopedConnection ZqScopedConnection::Create(boost::signals2::connection connection) {
  return ZqScopedConnection(std::make_shared<SingleImpl>(std::move(connection)));
}

ZqScopedConnection ZqScopedConnection::Create(ZqConnection&& connection) {
  return ZqScopedConnection(std::move(connection));
}

ZqScopedConnection ZqScopedConnection::Create(boost::signals2::connection first, boost::signals2::connection second) {
  return ZqScopedConnection(std::make_shared<PairImpl>(std::move(first), std::move(second)));
}

std::pair<ZqScopedConnection, ZqScopedConnection::Runner> ZqScopedConnection::Wrap(std::function<void()> close) {
  auto wrapper = std::make_shared<ZqScopedConnectionWrapper>(std::move(close));
  // The runner holds a weak reference only, so keeping it does not keep the registration open.
  // Once the registration is destroyed, Run finds nothing to lock and returns without calling the
  // function.
  std::weak_ptr<ZqScopedConnectionWrapper> weak = wrapper;
  Runner runner = [weak](std::function<void()> function) { ZqScopedConnectionWrapper::Run(weak, function); };
  return {ZqScopedConnection(std::move(wrapper)), std::move(runner)};
}

ZqScopedConnection ZqScopedConnection::CreateTemporaryBlocking() {
  if (!impl_) {
    throw std::logic_error("ZqScopedConnection::CreateTemporaryBlocking called on an empty connection");
  }
  return impl_->CreateTemporaryBlocking();
}

bool ZqScopedConnection::Connected() const { return impl_ && impl_->Connected(); }
