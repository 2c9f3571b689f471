#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>

#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/ZqUdpSocket.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr const char* kSignature = "void ZqNetMicrophoneArrayDiscovery::LookForArrays()";
constexpr int kSendAttempts = 10;
constexpr int64_t kReplyWindowNanoseconds = 5999999999LL;
constexpr int kShortTimeoutSweeps = 5;
constexpr int kMissedSweepsToRemove = 3;

struct KnownArray {
  std::shared_ptr<ZqNetMicrophoneArray> array;
  int missedSweeps = 0;
};

// Ends the reply window the way a receive time-out does.
struct ReplyWindowOver {};

}  // namespace

struct ZqNetMicrophoneArrayDiscovery::State {
  explicit State(bool regulate) : regulate(regulate) {}

  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> added;
  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> removed;
  const bool regulate;
  std::unique_ptr<ZqThread> thread;
  std::recursive_mutex mutex;  // guards running and sweepSocket
  bool running = false;
  ZqUdpSocket* sweepSocket = nullptr;
  // Touched by the discovery thread, and by Stop after the join.
  uint8_t requestCounter = 0;
  uint8_t hostOctet = 255;
  int shortTimeoutSweeps = 0;
  std::map<std::string, KnownArray> known;

  bool Running() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return running;
  }

  void FireRemoved(const std::shared_ptr<ZqNetMicrophoneArray>& array) { removed(array); }
};

ZqNetMicrophoneArrayDiscovery::ZqNetMicrophoneArrayDiscovery(bool regulate)
    : mState(std::make_shared<State>(regulate)) {
  mState->thread = std::make_unique<ZqThread>([this] { ArrayDiscoveryThread(); }, "Array Discovery",
                                              ZqThreadPoolType::Internal);
  mState->hostOctet = GetHostOctetOnNetwork("10.0.0.0", "255.255.0.0");
}

ZqNetMicrophoneArrayDiscovery::~ZqNetMicrophoneArrayDiscovery() { Stop(); }

void ZqNetMicrophoneArrayDiscovery::Start() {
  {
    std::lock_guard<std::recursive_mutex> lock(mState->mutex);
    mState->running = true;
  }
  mState->thread->Start();
}

void ZqNetMicrophoneArrayDiscovery::Stop() {
  {
    std::lock_guard<std::recursive_mutex> lock(mState->mutex);
    mState->running = false;
    if (mState->sweepSocket != nullptr) mState->sweepSocket->Cancel();
  }
  mState->thread->Join();
  mState->known.clear();
}

ZqScopedConnection ZqNetMicrophoneArrayDiscovery::ConnectToMicrophoneArrayAdded(ArrayFunction added) {
  return ZqScopedConnection::Create(mState->added.connect(std::move(added)));
}

ZqScopedConnection ZqNetMicrophoneArrayDiscovery::ConnectToMicrophoneArrayRemoved(ArrayFunction removed) {
  return ZqScopedConnection::Create(mState->removed.connect(std::move(removed)));
}

std::vector<ZqScopedConnection> ZqNetMicrophoneArrayDiscovery::ConnectToArraysChanged(ArrayFunction added,
                                                                                      ArrayFunction removed) {
  std::vector<ZqScopedConnection> connections;
  connections.push_back(ConnectToMicrophoneArrayAdded(std::move(added)));
  connections.push_back(ConnectToMicrophoneArrayRemoved(std::move(removed)));
  return connections;
}

uint8_t ZqNetMicrophoneArrayDiscovery::HostOctet() const { return mState->hostOctet; }

void ZqNetMicrophoneArrayDiscovery::ArrayDiscoveryThread() {
  ZqThisThread::SetHighPriority();
  while (mState->Running()) LookForArrays();
}

void ZqNetMicrophoneArrayDiscovery::LookForArrays() {
  State& s = *mState;
  auto socket = std::make_unique<ZqUdpSocket>(false);
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.running) return;
    s.sweepSocket = socket.get();
  }

  std::vector<std::string> seen;
  try {
    try {
      socket->SetBroadcast(true);
      socket->SetReuseAddress(true);
      int timeoutMilliseconds = 500;
      if (s.shortTimeoutSweeps < kShortTimeoutSweeps) {
        ++s.shortTimeoutSweeps;
        timeoutMilliseconds = 100;
      }
      socket->SetTimeoutRecieve(timeoutMilliseconds);
      socket->SetTimeoutSend(500);
      socket->SetTimeStamping(true);
      socket->Bind(ZqNetArrayStatusPacket::kPort);

      uint16_t sequenceId = ZqNetArrayStatusPacket::SequenceId(s.hostOctet, s.requestCounter++);
      const std::string broadcast = GetArrayNetworkBroadcastAddress();
      if (broadcast.empty()) {
        ZqMonotonicClock::SleepFor(std::chrono::milliseconds(timeoutMilliseconds));
        throw ReplyWindowOver();
      }

      ZqTimestamp sendTime;
      int64_t windowStart = 0;
      for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        const auto request = ZqNetArrayStatusPacket::BuildRequest(sequenceId);
        sendTime = ZqTimestamp::Now();
        windowStart = ZqMonotonicClock::NowNanoseconds();
        try {
          socket->SendTo(request.data(), request.size(), broadcast, ZqNetArrayStatusPacket::kPort);
          break;
        } catch (const std::exception& error) {
          ZqPrintMessage("Could not send: %s", error.what());
          sequenceId = ZqNetArrayStatusPacket::SequenceId(s.hostOctet, s.requestCounter++);
        }
      }

      const bool narrowNetwork = broadcast == "10.0.0.255";
      for (;;) {
        if (ZqMonotonicClock::NowNanoseconds() - windowStart > kReplyWindowNanoseconds) throw ReplyWindowOver();
        uint8_t buffer[ZqNetArrayStatusPacket::kReplySize] = {};
        const size_t received = socket->Receive(buffer, sizeof(buffer));
        const std::string address = socket->GetRemoteAddress();
        std::optional<ZqNetworkArrayInformation> information =
            ZqNetArrayStatusPacket::ReadReply(buffer, received, sequenceId, address);
        if (!information) continue;
        const std::optional<ZqTimestamp> receiveTime = socket->GetTimestampOfLastReceivedPackage();
        if (address == "0.0.0.0") continue;
        if (narrowNetwork && address != "10.0.0.201") continue;

        std::shared_ptr<ZqNetMicrophoneArray> array;
        auto entry = s.known.find(address);
        if (entry != s.known.end()) {
          if (entry->second.array->ArrayMarkedForRediscovery()) {
            std::shared_ptr<ZqNetMicrophoneArray> marked = entry->second.array;
            s.known.erase(entry);
            s.FireRemoved(marked);
            ZqMonotonicClock::SleepFor(std::chrono::seconds(1));
            continue;
          }
          array = entry->second.array;
        } else {
          try {
            array = std::shared_ptr<ZqNetMicrophoneArray>(ZqNetMicrophoneArray::CreateMicrophoneArray(*information));
          } catch (const std::exception& error) {
            ZqPrintWarning("Array creation failed, is there another server taking the array? '%s'", error.what());
            throw;
          }
          s.known[address] = KnownArray{array, 0};
          try {
            s.added(array);
          } catch (const std::exception& error) {
            ZqPrintError("%s: %s", kSignature, error.what());
          }
        }
        if (receiveTime) array->AddTransitTime(ZqTimeInterval(receiveTime->GetNanoSeconds() - sendTime.GetNanoSeconds()));
        if (std::find(seen.begin(), seen.end(), address) == seen.end()) seen.push_back(address);
      }
    } catch (const ZqUdpSocketTimeoutException&) {
    } catch (const ReplyWindowOver&) {
    }

    // End of the reply window: count the silent sweeps and drop the first array that missed three.
    bool anyMissed = false;
    for (auto& [address, entry] : s.known) {
      if (std::find(seen.begin(), seen.end(), address) != seen.end()) {
        entry.missedSweeps = 0;
      } else {
        ++entry.missedSweeps;
        anyMissed = true;
      }
    }
    auto gone = std::find_if(s.known.begin(), s.known.end(),
                             [](const auto& item) { return item.second.missedSweeps >= kMissedSweepsToRemove; });
    if (gone != s.known.end()) {
      std::shared_ptr<ZqNetMicrophoneArray> array = gone->second.array;
      s.known.erase(gone);
      try {
        s.FireRemoved(array);
      } catch (const std::exception& error) {
        ZqPrintError("%s: %s", kSignature, error.what());
      }
    }
    if (anyMissed) s.shortTimeoutSweeps = 0;
  } catch (const ZqUdpSocketCanceledException&) {
  } catch (const std::exception& error) {
    ZqPrintError("ReceiveStatusPacket caught exception: %s", error.what());
  }

  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.sweepSocket = nullptr;
  }

  if (s.regulate) {
    try {
      for (auto& [address, entry] : s.known) {
        if (entry.missedSweeps == 0 && entry.array->TimingSupported() && entry.array->RegulationEnabled()) {
          entry.array->RegulateTime();
        }
      }
    } catch (const std::exception& error) {
      ZqPrintWarning("Regulate time got exception, arrays going down? %s", error.what());
    }
  }
}
