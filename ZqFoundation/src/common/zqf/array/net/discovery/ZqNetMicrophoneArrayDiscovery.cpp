#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>

#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>

#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/ZqUdpSocket.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSignature = "void ZqNetMicrophoneArrayDiscovery::LookForArrays()";
constexpr int kSendAttempts = 10;
constexpr int64_t kReplyWindowNanoseconds = 5999999999LL;
constexpr int kShortTimeoutSweeps = 5;
constexpr int kMissedSweepsToRemove = 3;

// New arrays are probed off the discovery thread, one batch at a time: each address of a
// batch is asked for one flash block on port 2051, all on one socket and within one reply
// window, and only the addresses that answer have their devices made. A status reply is easy
// to forge; a spoofed one thus costs one reply window shared with the rest of its batch, not a
// device's reads and retries.
constexpr size_t kProbesPerSweep = 16;
constexpr auto kProbeWindow = std::chrono::milliseconds(500);
// New addresses kept from one sweep, and addresses whose last probe is remembered.
constexpr size_t kCandidatesPerSweep = 256;
constexpr size_t kProbeHistoryLimit = 1024;
// A reply is never longer than a request of the largest block an array may have.
constexpr size_t kLongestReply = 65536;

struct KnownArray {
  std::shared_ptr<ZqNetMicrophoneArray> array;
  int missedSweeps = 0;
};

// What a probe found out about one address.
struct ProbeOutcome {
  ZqNetworkArrayInformation information;
  bool answered = false;                        // to the flash request, within the window
  std::shared_ptr<ZqNetMicrophoneArray> array;  // made when it answered
  std::string error;                            // why it could not be made
};

struct ProbeHistory {
  uint64_t lastSweep = 0;  // of the last probe
  bool silenceLogged = false;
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

  // Probes. The discovery thread (and Stop after the join) owns these, the probe the counter.
  uint64_t sweepCount = 0;
  std::map<std::string, ProbeHistory> probeHistory;
  std::future<std::vector<ProbeOutcome>> probe;  // the batch in flight
  std::set<std::string> probing;                 // its addresses
  uint8_t probeCounter = 0;
  ZqUdpSocket* probeSocket = nullptr;  // guarded by mutex
  // Last: it waits for the probe in flight before the state goes.
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> probeQueue;

  bool Running() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return running;
  }

  void FireRemoved(const std::shared_ptr<ZqNetMicrophoneArray>& array) { removed(array); }

  std::vector<bool> AskForFlash(const std::vector<ZqNetworkArrayInformation>& candidates);
  std::vector<ProbeOutcome> Probe(const std::vector<ZqNetworkArrayInformation>& candidates);
  void StartProbe(const std::vector<ZqNetworkArrayInformation>& candidates);
  void AdoptProbed(const std::map<std::string, std::optional<ZqTimeInterval>>& replies, std::vector<std::string>& seen);
};

// On the probe queue. One flash read of sector 0, block 0 to every candidate, as its device
// would send it; an answer is any "ZQLF" datagram from the candidate with its identifier.
std::vector<bool> ZqNetMicrophoneArrayDiscovery::State::AskForFlash(
    const std::vector<ZqNetworkArrayInformation>& candidates) {
  using namespace ZqArrayFlashPacket;
  std::vector<bool> answered(candidates.size(), false);
  const std::lock_guard<std::mutex> port(PortMutex());
  ZqUdpSocket socket(false);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!running) return answered;
    probeSocket = &socket;
  }
  try {
    socket.SetBroadcast(true);
    socket.SetReuseAddress(true);
    socket.SetTimeoutSend(static_cast<int>(kProbeWindow.count()));
    socket.Bind(kPort);
    const uint8_t narrowOctet = GetHostOctetOnNetwork("10.0.0.0", "255.255.255.0");
    // Generation-1 arrays are reached through the broadcast address of their network.
    std::string broadcast = GetArrayNetworkBroadcastAddress();
    if (broadcast.empty()) broadcast = "10.0.0.255";
    std::vector<uint16_t> identifiers(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
      const ZqNetworkArrayInformation& candidate = candidates[i];
      const bool first = ZqNetMicrophoneArray::GenerationOf(candidate) == ZqNetMicrophoneArray::Generation::First;
      std::vector<uint8_t> request =
          BuildRequest(first ? "ZQLg" : "ZQLf", kRead, 0, 0, static_cast<size_t>(candidate.flashPageLength));
      identifiers[i] = Identifier(first ? narrowOctet : hostOctet, probeCounter++);
      Write16(&request[6], identifiers[i]);
      try {
        socket.SendTo(request.data(), request.size(), first ? broadcast : candidate.address, kPort);
      } catch (const std::exception& error) {
        ZqPrintWarning("Could not ask %s for its flash: %s", candidate.address.c_str(), error.what());
      }
    }
    std::vector<uint8_t> reply(kLongestReply);
    size_t left = candidates.size();
    const auto deadline = std::chrono::steady_clock::now() + kProbeWindow;
    while (left > 0) {
      const size_t received = ReceiveBefore(socket, reply.data(), reply.size(), deadline);
      if (received < 8 || std::memcmp(reply.data(), "ZQLF", 4) != 0) continue;
      const std::string sender = socket.GetRemoteAddress();
      for (size_t i = 0; i < candidates.size(); ++i) {
        if (!answered[i] && candidates[i].address == sender && identifiers[i] == Read16(&reply[6])) {
          answered[i] = true;
          --left;
        }
      }
    }
  } catch (const ZqUdpSocketTimeoutException&) {
  } catch (const ZqUdpSocketCanceledException&) {
  } catch (const std::exception& error) {
    ZqPrintError("Probing new arrays caught exception: %s", error.what());
  }
  std::lock_guard<std::recursive_mutex> lock(mutex);
  probeSocket = nullptr;
  return answered;
}

// On the probe queue: the devices of the candidates that answered, one after another.
std::vector<ProbeOutcome> ZqNetMicrophoneArrayDiscovery::State::Probe(
    const std::vector<ZqNetworkArrayInformation>& candidates) {
  const std::vector<bool> answered = AskForFlash(candidates);
  std::vector<ProbeOutcome> outcomes;
  for (size_t i = 0; i < candidates.size(); ++i) {
    ProbeOutcome outcome;
    outcome.information = candidates[i];
    outcome.answered = answered[i];
    if (outcome.answered && Running()) {
      try {
        outcome.array = ZqNetMicrophoneArray::CreateMicrophoneArray(candidates[i]);
      } catch (const std::exception& error) {
        outcome.error = error.what();
      }
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// On the discovery thread, when no probe is in flight: up to kProbesPerSweep of the sweep's new
// addresses, those never probed first, then those probed longest ago, each group in reply order.
void ZqNetMicrophoneArrayDiscovery::State::StartProbe(const std::vector<ZqNetworkArrayInformation>& candidates) {
  std::vector<const ZqNetworkArrayInformation*> order;
  for (const ZqNetworkArrayInformation& candidate : candidates) {
    if (known.count(candidate.address) == 0) order.push_back(&candidate);
  }
  if (order.empty()) return;
  const auto lastProbe = [this](const ZqNetworkArrayInformation* candidate) {
    const auto entry = probeHistory.find(candidate->address);
    return entry == probeHistory.end() ? 0 : entry->second.lastSweep;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const auto* a, const auto* b) { return lastProbe(a) < lastProbe(b); });
  if (order.size() > kProbesPerSweep) order.resize(kProbesPerSweep);

  std::vector<ZqNetworkArrayInformation> batch;
  for (const ZqNetworkArrayInformation* candidate : order) {
    batch.push_back(*candidate);
    probeHistory[candidate->address].lastSweep = sweepCount;
  }
  while (probeHistory.size() > kProbeHistoryLimit) {
    auto oldest = probeHistory.begin();
    for (auto entry = probeHistory.begin(); entry != probeHistory.end(); ++entry) {
      if (entry->second.lastSweep < oldest->second.lastSweep) oldest = entry;
    }
    probeHistory.erase(oldest);
  }
  try {
    probe = probeQueue->EmplaceWork([this, batch] { return Probe(batch); });
  } catch (const std::exception& error) {
    ZqPrintError("Probing new arrays caught exception: %s", error.what());
    return;
  }
  if (!probe.valid()) return;
  for (const ZqNetworkArrayInformation& candidate : batch) probing.insert(candidate.address);
}

// On the discovery thread, at the end of a sweep: announces the arrays of a finished probe. One
// that replied in this sweep counts as seen, with the round-trip time of that reply.
void ZqNetMicrophoneArrayDiscovery::State::AdoptProbed(
    const std::map<std::string, std::optional<ZqTimeInterval>>& replies, std::vector<std::string>& seen) {
  if (!probe.valid() || probe.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  std::vector<ProbeOutcome> outcomes;
  try {
    outcomes = probe.get();
  } catch (const std::exception& error) {
    ZqPrintError("Probing new arrays caught exception: %s", error.what());
  }
  probe = {};
  probing.clear();
  for (ProbeOutcome& outcome : outcomes) {
    const std::string& address = outcome.information.address;
    ProbeHistory& history = probeHistory[address];
    if (!outcome.answered) {
      if (!history.silenceLogged) {
        ZqPrintWarning("No flash reply from %s within %d ms, array not created", address.c_str(),
                       static_cast<int>(kProbeWindow.count()));
        history.silenceLogged = true;
      }
      continue;
    }
    history.silenceLogged = false;
    if (!outcome.array) {
      ZqPrintWarning("Array creation failed, is there another server taking the array? '%s'", outcome.error.c_str());
      continue;
    }
    if (known.count(address) != 0) continue;
    known[address] = KnownArray{outcome.array, 0};
    try {
      added(outcome.array);
    } catch (const std::exception& error) {
      ZqPrintError("%s: %s", kSignature, error.what());
    }
    const auto reply = replies.find(address);
    if (reply == replies.end()) continue;
    if (reply->second) outcome.array->AddTransitTime(*reply->second);
    seen.push_back(address);
  }
}

ZqNetMicrophoneArrayDiscovery::ZqNetMicrophoneArrayDiscovery(bool regulate)
    : mState(std::make_shared<State>(regulate)) {
  mState->thread =
      std::make_unique<ZqThread>([this] { ArrayDiscoveryThread(); }, "Array Discovery", ZqThreadPoolType::Internal);
  mState->hostOctet = GetHostOctetOnNetwork("10.0.0.0", "255.255.0.0");
  mState->probeQueue =
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue("Array Probe", 1);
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
    if (mState->probeSocket != nullptr) mState->probeSocket->Cancel();
  }
  mState->thread->Join();
  // A probe that is making a device finishes it; what it made is dropped.
  if (mState->probe.valid()) mState->probe.wait();
  mState->probe = {};
  mState->probing.clear();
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

  ++s.sweepCount;
  std::vector<std::string> seen;
  // The new addresses that replied in this sweep, and their round-trip times.
  std::vector<ZqNetworkArrayInformation> candidates;
  std::map<std::string, std::optional<ZqTimeInterval>> newReplies;
  bool swept = false;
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
          // Made off this thread by a probe; announced at the end of a sweep.
          if (newReplies.count(address) == 0 && newReplies.size() < kCandidatesPerSweep) {
            newReplies[address] = std::nullopt;
            if (s.probing.count(address) == 0) candidates.push_back(*information);
          }
          auto reply = newReplies.find(address);
          if (reply != newReplies.end() && receiveTime) {
            reply->second = ZqTimeInterval(receiveTime->GetNanoSeconds() - sendTime.GetNanoSeconds());
          }
          continue;
        }
        if (receiveTime)
          array->AddTransitTime(ZqTimeInterval(receiveTime->GetNanoSeconds() - sendTime.GetNanoSeconds()));
        if (std::find(seen.begin(), seen.end(), address) == seen.end()) seen.push_back(address);
      }
    } catch (const ZqUdpSocketTimeoutException&) {
    } catch (const ReplyWindowOver&) {
    }

    // End of the reply window: announce what a finished probe made, count the silent sweeps and
    // drop the first array that missed three.
    swept = true;
    s.AdoptProbed(newReplies, seen);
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

  // After the regulation, so that the probe's window on port 2051 does not overlap this sweep's
  // regulation exchanges (replies to port 2051 are shared out among the sockets bound to it).
  if (swept && !s.probe.valid() && s.Running()) s.StartProbe(candidates);
}
