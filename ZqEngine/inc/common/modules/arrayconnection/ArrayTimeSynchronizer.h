#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqMicrophoneArray;
class ZqUdpSocket;
class ZqWaitCondition;
template <typename Pool>
class BasicWorkQueue;
class ZqSharedThreadPool;

// One timing array as the time synchronisation sees it.
struct ArrayTimeSynchronizationEntry {
  std::string arraySerialNumber;
  double diffInSeconds = 0.0;
  double currentTransitTimeInSeconds = 0.0;
  double normalizedAdjustment = 0.0;
};

// A snapshot of the time synchronisation; `arrays` sorted by serial number.
struct ArrayTimeSynchronizationData {
  std::string mode;            // "ServerAutoSelect" or "Disabled"
  std::string state;           // "Idle", "CheckForSyncServer" or "SyncingAndResponding"
  std::string detectedServer;  // dotted address of the master; empty when none
  std::vector<ArrayTimeSynchronizationEntry> arrays;
};

// The election of one time master among the computers that share an array network, over UDP
// broadcasts on port 2070: a slave ("TS Sync Q") asks "sync server request" and waits for
// "sync server response"; without an answer it becomes the master ("TS Resp Q"), which answers
// every request and switches its shared timing arrays to clock regulation. Only answers to this
// computer's own requests (their last two bytes echo the request's host octet and counter)
// count; the array network must be a private one, as anyone on it can still answer.
//
// The owner (the engine's array discovery) supplies the active arrays and the queueing of their
// reboot. Any thread; the state, each socket and the detected server each have their own
// mutex, held only for a read or a write. The destructor stops both runners.
class ArrayTimeSynchronizer {
 public:
  enum class State { Idle = 0, CheckForSyncServer = 1, SyncingAndResponding = 2 };

  static constexpr int kPort = 2070;
  static constexpr size_t kRequestSize = 23;
  static constexpr size_t kResponseSize = 24;

  struct Hooks {
    // The arrays of the active connections; may wait for the connection manager's queue.
    std::function<std::vector<std::shared_ptr<ZqMicrophoneArray>>()> activeArrays;
    // Queues the reboot of every active array and returns at once.
    std::function<void()> queueRebootActiveArrays;
    // The destination of every datagram; empty: nothing is sent. Default: the broadcast
    // address of the array network.
    std::function<std::string()> broadcastAddress;
  };

  // The waits of the election; tests shorten them.
  struct Timing {
    std::chrono::milliseconds receiveTimeout{1000};
    std::chrono::milliseconds responseLimit{5000};
    // A slave asks again after pauseBase plus a draw of 0 to pauseDraws times pauseStep.
    std::chrono::milliseconds pauseBase{30000};
    std::chrono::milliseconds pauseStep{1000};
    int pauseDraws = 60;
    std::chrono::milliseconds failurePause{500};
    std::chrono::milliseconds stopPoll{100};
  };

  ArrayTimeSynchronizer(bool serverAutoSelect, uint8_t hostOctet, Hooks hooks);
  ArrayTimeSynchronizer(bool serverAutoSelect, uint8_t hostOctet, Hooks hooks, Timing timing);
  ~ArrayTimeSynchronizer();
  ArrayTimeSynchronizer(const ArrayTimeSynchronizer&) = delete;
  ArrayTimeSynchronizer& operator=(const ArrayTimeSynchronizer&) = delete;

  bool ServerAutoSelect() const { return mServerAutoSelect; }

  // Moves to `state` and starts or stops the runners; nothing when already there. Returns
  // after the runner of a left state has let go of its socket.
  void TransitionToState(State state);
  State GetState() const;
  // Queues the reboot of the active arrays; the state stays.
  void ResetTimeSynchronization();
  ArrayTimeSynchronizationData GetArrayTimeSynchronizationData() const;

  std::shared_ptr<ZqUdpSocket> GetServerRequestSocket() const;
  std::shared_ptr<ZqUdpSocket> GetServerRespondSocket() const;
  void SetServerRequestSocket(const std::shared_ptr<ZqUdpSocket>& socket);
  void SetServerRespondSocket(const std::shared_ptr<ZqUdpSocket>& socket);

  // "sync server request", 1 (16-bit), host octet, counter.
  static std::array<uint8_t, kRequestSize> BuildRequest(uint8_t hostOctet, uint8_t counter);
  // "sync server response", 1 (16-bit), bytes 21 and 22 of `request`.
  static std::array<uint8_t, kResponseSize> BuildResponse(const uint8_t* request);
  static bool IsRequest(const uint8_t* bytes, size_t length);
  static bool IsResponse(const uint8_t* bytes, size_t length);
  // What a slave makes of a datagram of `length` bytes (at most kResponseSize are read) while
  // it waits for a master: Skip (not a response), Accept (any response, whichever request it
  // answers), or WrongLength (a response of another length).
  enum class ResponseVerdict { Skip, Accept, WrongLength };
  static ResponseVerdict ReadResponse(const uint8_t* bytes, size_t length);
  static const char* StateName(State state);

 private:
  void ClientSyncRunner();
  void ServerSyncRunner();
  // The switch a slave makes when nobody answered: only while the state is still
  // CheckForSyncServer, so a stop that set Idle first is never overtaken.
  void TakeMasterRole();
  void EnterState(State previous, State state);
  void SetDetectedServer(std::string address);
  std::string Broadcast() const;

  const bool mServerAutoSelect;
  const uint8_t mHostOctet;
  const Hooks mHooks;
  const Timing mTiming;

  mutable std::mutex mStateMutex;  // guards the state and the detected server
  State mState = State::Idle;
  std::shared_ptr<std::string> mDetectedServer;

  uint8_t mRequestCounter = 0;  // the slave runner's only

  mutable std::mutex mRequestSocketMutex;
  std::shared_ptr<ZqUdpSocket> mRequestSocket;
  mutable std::mutex mRespondSocketMutex;
  std::shared_ptr<ZqUdpSocket> mRespondSocket;

  std::unique_ptr<ZqWaitCondition> mPause;
  // Serialises TransitionToState so that two callers cannot start two runners of one kind.
  std::mutex mTransitionMutex;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mSyncQueue;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mRespondQueue;
};
