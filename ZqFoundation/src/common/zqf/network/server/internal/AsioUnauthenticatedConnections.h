#pragma once

// The connections of one listening port whose clients have not yet proved their rights, and the
// bounds on them. Private to the server families: it brings Boost.Asio.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class AsioUnauthenticatedConnections;

// Why an unauthenticated connection is ended.
enum class AsioUnauthenticatedEnd {
  // It has not authenticated within the port's time limit.
  TimeUp,
  // A newer connection took its place: the port, or its peer's address, holds the most
  // unauthenticated connections it may.
  Crowded,
};

// One accepted connection of a port from its accept until its client has authenticated (or its
// request has gone to a servlet that asks for no proof). The objects that serve the connection
// hold it in turn; the last one to let it go, or Admit, takes it off the port's list. Any thread.
class AsioUnauthenticatedConnection {
 public:
  using EndFunction = std::function<void(AsioUnauthenticatedEnd)>;

  AsioUnauthenticatedConnection(std::shared_ptr<AsioUnauthenticatedConnections> port, std::string address);
  ~AsioUnauthenticatedConnection();
  AsioUnauthenticatedConnection(const AsioUnauthenticatedConnection&) = delete;
  AsioUnauthenticatedConnection& operator=(const AsioUnauthenticatedConnection&) = delete;

  // What ends the connection when the port ends it: set by each object that takes the
  // connection over. Called at most once, outside every lock of the port, on one of the port's
  // I/O threads, or here at once when the port has ended the connection already; it must return
  // at once (post the closing to the connection's strand). Nothing once admitted.
  void SetEnd(EndFunction end);
  // SetEnd by an object counted in AsioGlobalTcpConnectionStats (or counted right after it,
  // so that it never counts against the limit meanwhile): from now on the connection
  // also counts as unauthenticated there (until it is admitted or let go), so that it does not
  // count against the servers' connection limit.
  void Attach(EndFunction end);
  // The client has proved its rights: the connection leaves the port's list for good. Nothing
  // once the port has ended it (it is closing then).
  void Admit();
  // Not yet admitted, nor ended by the port.
  bool IsPending() const;
  const std::string& Address() const { return mAddress; }
  const std::shared_ptr<AsioUnauthenticatedConnections>& Port() const { return mPort; }

 private:
  friend class AsioUnauthenticatedConnections;

  std::shared_ptr<AsioUnauthenticatedConnections> mPort;
  const std::string mAddress;
  // Under the port's mutex.
  bool mListed = false;
  std::optional<AsioUnauthenticatedEnd> mEnded;
  bool mCounted = false;
  std::chrono::steady_clock::time_point mDeadline;
  EndFunction mEnd;
  std::list<AsioUnauthenticatedConnection*>::iterator mPosition;
};

// The list of a port's unauthenticated connections, oldest first. A new connection beyond
// `perPort` of them, or beyond `perPeer` from its address, ends the oldest one (of that address
// when its address is over the bound) with Crowded: newcomers are never refused for the
// connections that sit idle, and a client that authenticates at once keeps its place. Each
// connection is ended with TimeUp when it has not been admitted within `timeLimit` of its accept.
// One timer on the port's I/O context watches the oldest. Always held by std::shared_ptr.
class AsioUnauthenticatedConnections : public std::enable_shared_from_this<AsioUnauthenticatedConnections> {
 public:
  AsioUnauthenticatedConnections(const boost::asio::any_io_executor& executor, uint64_t perPort, uint64_t perPeer,
                                 std::chrono::milliseconds timeLimit);

  // A new connection from `address`, listed with its time limit running. Ends those it
  // crowds out before it returns.
  std::shared_ptr<AsioUnauthenticatedConnection> Add(const std::string& address);
  // Ends nothing more and lets the timer go: called before the I/O context is destroyed.
  void Stop();

  // Connections listed, of the port and from one address.
  size_t Count() const;
  size_t CountFrom(const std::string& address) const;

 private:
  friend class AsioUnauthenticatedConnection;

  // Under mMutex: takes the connection off the list (and its address's count).
  void Unlist(AsioUnauthenticatedConnection& connection);
  // Under mMutex: unlists it as ended and hands back its end function.
  AsioUnauthenticatedConnection::EndFunction TakeForEnd(AsioUnauthenticatedConnection& connection,
                                                        AsioUnauthenticatedEnd why);
  void ArmTimer();
  void OnTimer(const boost::system::error_code& error);
  // Under mMutex: one line per kind of end and per time limit at most, with the count since.
  void NoteEnds(AsioUnauthenticatedEnd why, uint64_t count);

  const uint64_t mPerPort;
  const uint64_t mPerPeer;
  const std::chrono::milliseconds mTimeLimit;

  mutable std::mutex mMutex;
  std::list<AsioUnauthenticatedConnection*> mOldestFirst;
  std::unordered_map<std::string, size_t> mCountByAddress;
  std::optional<boost::asio::steady_timer> mTimer;
  bool mTimerArmed = false;
  struct Note {
    uint64_t unlogged = 0;
    std::optional<std::chrono::steady_clock::time_point> logged;
  };
  Note mCrowded;
  Note mTimeUp;
};
