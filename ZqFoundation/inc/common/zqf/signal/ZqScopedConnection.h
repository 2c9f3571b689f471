#pragma once

#include <zqf/signal/ZqConnection.h>

#include <functional>
#include <memory>
#include <utility>

class ZqScopedConnection;

// What a ZqScopedConnection owns: one or two connections, a temporary block, or a wrapped
// registration.
class ZqScopedConnectionImpl {
 public:
  virtual ~ZqScopedConnectionImpl() = default;
  // Throws std::runtime_error "ZqScopedConnection::CreateTemporaryBlocking not available for
  // this implementation virtual ZqScopedConnection ZqScopedConnectionImpl::CreateTemporaryBlocking()".
  virtual ZqScopedConnection CreateTemporaryBlocking();
  virtual bool Connected() const = 0;
};

// An owning handle on a connection (or a pair): when its last copy goes, the slot is
// disconnected. Receivers keep these as members so that their connections end with them.
// Copies may be used and destroyed on any thread.
class ZqScopedConnection {
 public:
  // The runner of a wrapped registration: calls its argument unless the wrapper is gone or
  // blocked.
  using Runner = std::function<void(std::function<void()>)>;

  // Empty: Connected() is false.
  ZqScopedConnection() = default;
  ZqScopedConnection(ZqConnection&& connection);       // NOLINT: converting on purpose
  ZqScopedConnection(const ZqConnection& connection);  // NOLINT: converting on purpose
  ZqScopedConnection(ZqConnection&& first, ZqConnection&& second);
  ZqScopedConnection(const ZqConnection& first, const ZqConnection& second);
  explicit ZqScopedConnection(std::shared_ptr<ZqScopedConnectionImpl> impl);

  static ZqScopedConnection Create(boost::signals2::connection connection);
  static ZqScopedConnection Create(ZqConnection&& connection);
  static ZqScopedConnection Create(boost::signals2::connection first, boost::signals2::connection second);

  // Makes an arbitrary registration behave like a connection: close is called once, when the
  // last copy of the returned scoped connection (or a runner call still in progress) goes, and
  // never at the same time as a runner call. An exception derived from std::exception thrown by
  // close is logged ("Got error closing connection wrapper: %s").
  static std::pair<ZqScopedConnection, Runner> Wrap(std::function<void()> close);

  // A scoped connection that blocks this one's slot(s) until its last copy goes; the slots stay
  // connected. Throws the std::runtime_error of ZqScopedConnectionImpl on a temporary block of
  // a connection, and std::logic_error on an empty scoped connection.
  ZqScopedConnection CreateTemporaryBlocking();

  bool Connected() const;

 private:
  std::shared_ptr<ZqScopedConnectionImpl> impl_;
};
