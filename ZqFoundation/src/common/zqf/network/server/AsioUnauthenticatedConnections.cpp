/*
 * Bounds how many connections a port holds before they authenticate, in total and per address, and
 * for how long. Add lists a connection at the back and pushes out an older one when a limit is
 * reached; Admit or destruction takes it off the list, and a single timer follows the deadline at
 * the front. The port's mMutex guards the list and the state of its connections alike. End
 * functions are taken out under that lock but called after its release, so they may call back into
 * these classes.
 */
#include "zqf/network/server/internal/AsioUnauthenticatedConnections.h"

#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

// --- one connection --------------------------------------------------------------------------

AsioUnauthenticatedConnection::AsioUnauthenticatedConnection(std::shared_ptr<AsioUnauthenticatedConnections> port,
                                                             std::string address)
    : mPort(std::move(port)), mAddress(std::move(address)) {}

// The port's list holds plain pointers, so a connection still listed has to take itself off before
// its memory goes. The lock is taken here, so the last reference must not be dropped by a thread
// that holds mMutex.
AsioUnauthenticatedConnection::~AsioUnauthenticatedConnection() {
  std::lock_guard<std::mutex> lock(mPort->mMutex);
  if (mListed) mPort->Unlist(*this);
  if (mCounted) AsioGlobalTcpConnectionStats::RemoveUnauthenticatedConnection();
}

// Sets or replaces the function that ends the connection. If the port has already ended it, for
// instance between Add and this call, the function runs at once on the caller's thread with the
// stored reason. After Admit it is simply dropped.
void AsioUnauthenticatedConnection::SetEnd(EndFunction end) {
  std::optional<AsioUnauthenticatedEnd> ended;
  {
    std::lock_guard<std::mutex> lock(mPort->mMutex);
    if (mListed) {
      // The function it replaces goes with the argument, once the lock is released.
      std::swap(mEnd, end);
    } else {
      ended = mEnded;
    }
  }
  if (ended && end) end(*ended);
}

// Enters the connection in the global tally once, however often it is called. One already admitted
// is not counted; one already ended is, until its destructor runs.
void AsioUnauthenticatedConnection::Attach(EndFunction end) {
  {
    std::lock_guard<std::mutex> lock(mPort->mMutex);
    if ((mListed || mEnded) && !mCounted) {
      mCounted = true;
      AsioGlobalTcpConnectionStats::AddUnauthenticatedConnection();
    }
  }
  SetEnd(std::move(end));
}

void AsioUnauthenticatedConnection::Admit() {
  // Declared before the lock so that it is destroyed after the unlock: what the function captured
  // may lead back to this class, whose destructor takes the same mutex.
  EndFunction end;
  std::lock_guard<std::mutex> lock(mPort->mMutex);
  // Does nothing on a second call, nor once the port has taken the connection for its end: that
  // end goes ahead.
  if (!mListed) return;
  mPort->Unlist(*this);
  std::swap(mEnd, end);
  if (mCounted) {
    mCounted = false;
    AsioGlobalTcpConnectionStats::RemoveUnauthenticatedConnection();
  }
}

bool AsioUnauthenticatedConnection::IsPending() const {
  std::lock_guard<std::mutex> lock(mPort->mMutex);
  return mListed;
}

// --- the port's list -------------------------------------------------------------------------

AsioUnauthenticatedConnections::AsioUnauthenticatedConnections(const boost::asio::any_io_executor& executor,
                                                               uint64_t perPort, uint64_t perPeer,
                                                               std::chrono::milliseconds timeLimit)
    : mPerPort(std::max<uint64_t>(perPort, 1)),
      mPerPeer(std::max<uint64_t>(perPeer, 1)),
      mTimeLimit(timeLimit),
      mTimer(std::in_place, executor) {}

std::shared_ptr<AsioUnauthenticatedConnection> AsioUnauthenticatedConnections::Add(const std::string& address) {
  // shared_from_this needs the port itself to be held by a shared pointer. Each connection then
  // keeps its port, and with it the mutex, alive.
  auto connection = std::make_shared<AsioUnauthenticatedConnection>(shared_from_this(), address);
  AsioUnauthenticatedConnection::EndFunction crowdedOut;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    AsioUnauthenticatedConnection* oldest = nullptr;
    const auto count = mCountByAddress.find(address);
    // The address limit is looked at first, so a busy address loses its own oldest connection and
    // not another's. With 2 allowed per address, a third from the same one pushes out its first,
    // and the port's total stays as it was.
    if (count != mCountByAddress.end() && count->second >= mPerPeer) {
      const auto found = std::find_if(mOldestFirst.begin(), mOldestFirst.end(),
                                      [&](const AsioUnauthenticatedConnection* c) { return c->mAddress == address; });
      if (found != mOldestFirst.end()) oldest = *found;
    } else if (mOldestFirst.size() >= mPerPort) {
      // The constructor raises both limits to at least 1, so a full port has a front to take.
      oldest = mOldestFirst.front();
    }
    if (oldest != nullptr) {
      // Done before the new one is listed, so neither limit is exceeded. With a limit of 1 per
      // address, the count drops to 0, its entry is erased, and the increment below makes it anew.
      crowdedOut = TakeForEnd(*oldest, AsioUnauthenticatedEnd::Crowded);
      NoteEnds(AsioUnauthenticatedEnd::Crowded, 1);
    }
    connection->mDeadline = std::chrono::steady_clock::now() + mTimeLimit;
    connection->mPosition = mOldestFirst.insert(mOldestFirst.end(), connection.get());
    connection->mListed = true;
    ++mCountByAddress[address];
    ArmTimer();
  }
  // Empty if the older connection had no end function yet; SetEnd then finds the reason. An
  // exception is only logged, so that the new connection is still returned.
  if (crowdedOut) {
    try {
      crowdedOut(AsioUnauthenticatedEnd::Crowded);
    } catch (const std::exception& e) {
      ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
    }
  }
  return connection;
}

// Destroying the timer cancels its wait, and ArmTimer does nothing from then on. Listed
// connections stay listed without a time limit, while Add still pushes out old ones.
void AsioUnauthenticatedConnections::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mTimer.reset();
  mTimerArmed = false;
}

size_t AsioUnauthenticatedConnections::Count() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOldestFirst.size();
}

size_t AsioUnauthenticatedConnections::CountFrom(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto count = mCountByAddress.find(address);
  return count == mCountByAddress.end() ? 0 : count->second;
}

// The caller holds mMutex and the connection must be listed, as mPosition is valid only then.
// Erasing a count that reaches 0 keeps the map from growing with addresses that have gone.
void AsioUnauthenticatedConnections::Unlist(AsioUnauthenticatedConnection& connection) {
  mOldestFirst.erase(connection.mPosition);
  connection.mListed = false;
  const auto count = mCountByAddress.find(connection.mAddress);
  if (count != mCountByAddress.end() && --count->second == 0) mCountByAddress.erase(count);
}

// The caller holds mMutex. Unlisting and storing the reason under one lock lets SetEnd see the
// connection either as listed or as ended, with nothing in between.
AsioUnauthenticatedConnection::EndFunction AsioUnauthenticatedConnections::TakeForEnd(
    AsioUnauthenticatedConnection& connection, AsioUnauthenticatedEnd why) {
  Unlist(connection);
  connection.mEnded = why;
  return std::move(connection.mEnd);
}

// The caller holds mMutex. One wait is out at a time; if the front it was set for has left the
// list, the timer wakes early, finds nothing due and is set again. The weak pointer keeps a
// pending wait from holding the port alive.
void AsioUnauthenticatedConnections::ArmTimer() {
  if (mTimerArmed || !mTimer || mOldestFirst.empty()) return;
  mTimerArmed = true;
  mTimer->expires_at(mOldestFirst.front()->mDeadline);
  mTimer->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->OnTimer(error);
  });
}

void AsioUnauthenticatedConnections::OnTimer(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  std::vector<AsioUnauthenticatedConnection::EndFunction> timeUp;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mTimerArmed = false;
    if (!mTimer) return;
    const auto now = std::chrono::steady_clock::now();
    // Every connection has the same time limit: the list is in the order of the deadlines.
    while (!mOldestFirst.empty() && mOldestFirst.front()->mDeadline <= now) {
      timeUp.push_back(TakeForEnd(*mOldestFirst.front(), AsioUnauthenticatedEnd::TimeUp));
    }
    if (!timeUp.empty()) NoteEnds(AsioUnauthenticatedEnd::TimeUp, timeUp.size());
    ArmTimer();
  }
  for (auto& end : timeUp) {
    if (!end) continue;
    try {
      end(AsioUnauthenticatedEnd::TimeUp);
    } catch (const std::exception& e) {
      ZqPrintError("%s caught error: %s", __PRETTY_FUNCTION__, e.what());
    }
  }
}

// Logs at most once per time limit, and per second at the least, for each reason, so a flood does
// not fill the log. The caller holds mMutex. With a limit of 10 s and a line just written, 5 ends
// after 4 s stay silent and 3 more after 11 s give one line saying 8.
void AsioUnauthenticatedConnections::NoteEnds(AsioUnauthenticatedEnd why, uint64_t count) {
  Note& note = why == AsioUnauthenticatedEnd::Crowded ? mCrowded : mTimeUp;
  note.unlogged += count;
  const auto now = std::chrono::steady_clock::now();
  if (note.logged &&
      now - *note.logged < std::max<std::chrono::steady_clock::duration>(mTimeLimit, std::chrono::seconds(1))) {
    return;
  }
  if (why == AsioUnauthenticatedEnd::Crowded) {
    ZqPrintWarning(
        "Closed %llu unauthenticated connections for newer ones (at most %llu on the port, %llu from one address)",
        static_cast<unsigned long long>(note.unlogged), static_cast<unsigned long long>(mPerPort),
        static_cast<unsigned long long>(mPerPeer));
  } else {
    ZqPrintMessage("Closed %llu connections that did not authenticate within %lld ms",
                   static_cast<unsigned long long>(note.unlogged), static_cast<long long>(mTimeLimit.count()));
  }
  note.unlogged = 0;
  note.logged = now;
}
