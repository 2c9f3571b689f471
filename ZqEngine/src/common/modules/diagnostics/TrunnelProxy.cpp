/*
 * Runs pairs of socat processes that relay TCP connections from one client address to a host, and
 * returns the local ports they listen on. Setting up a relay checks both addresses, drops dead or
 * expired relays, and then either renews the existing pair or picks free ports and starts two
 * processes. A table entry owns its processes, so erasing it ends them. A timer thread, started
 * with the first relay, erases those not renewed within their lifetime. One mutex guards the
 * table, the port counter and the stop flag, and the static TrunnelProxy calls share a single
 * table.
 */
#include <modules/diagnostics/TrunnelProxy.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace {

// Returned by NextExpiry for an empty table, and tells the timer to sleep until it is woken.
constexpr long long kNoLimit = INT64_MAX;

// The address of a dotted IPv4 text in its one canonical form (no leading zeros), host order.
std::optional<uint32_t> DottedIpv4(const std::string& text) {
  in_addr address{};
  char printed[INET_ADDRSTRLEN] = {};
  // The text must equal the address printed back, so each address has one accepted spelling. Table
  // keys and the comparison with the machine's own addresses can therefore work on plain text.
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1 ||
      ::inet_ntop(AF_INET, &address, printed, sizeof(printed)) == nullptr || text != printed) {
    return std::nullopt;
  }
  return ntohl(address.s_addr);
}

// The table's key of a relay.
std::string RelayKey(const std::string& host, const std::string& client) { return host + " for " + client; }

// The error number is passed in because posix_spawnp returns its error instead of setting errno.
std::string SystemError(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// A child in a process group of its own, so that ending the group also ends the processes it
// forked for its connections.
class SpawnedProcess final : public TrunnelRelayProcess {
 public:
  // The pid must belong to an unreaped child that leads its own process group, since signals are
  // sent to the negative pid. StartProcess sets this up.
  explicit SpawnedProcess(pid_t pid) : mPid(pid) {}
  ~SpawnedProcess() override { Terminate(); }

  bool IsRunning() override {
    if (mReaped) return false;
    int status = 0;
    // Does not block: zero means the child still runs, and its own pid means it has ended and was
    // reaped by this very call.
    const pid_t result = waitpid(mPid, &status, WNOHANG);
    if (result == 0) return true;
    if (result == mPid) {
      mReaped = true;
      // Its forked children outlive it otherwise.
      kill(-mPid, SIGKILL);
      return false;
    }
    throw std::runtime_error(SystemError("Failed to ask whether a relay process runs", errno));
  }

  // Can be called repeatedly. It returns once the child has been reaped, so no zombie is left
  // behind.
  void Terminate() override {
    if (mReaped) return;
    kill(-mPid, SIGKILL);
    // Signals the child by its own pid as well, in case the group signal reached nobody.
    kill(mPid, SIGKILL);
    while (waitpid(mPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    mReaped = true;
  }

 private:
  pid_t mPid;
  // Once reaped, the pid may be given to an unrelated process, so after this is set neither method
  // waits for it or signals it again.
  bool mReaped = false;
};

// Owns both relay processes and can be moved but not copied. A moved-from entry holds null
// pointers and ends nothing. Entries in the table have both processes set, which Prune relies on.
struct Entry {
  std::string host;
  std::string client;
  ZqTimestamp lastUsed;
  uint16_t firstPort = 0;
  uint16_t secondPort = 0;
  std::unique_ptr<TrunnelRelayProcess> first;
  std::unique_ptr<TrunnelRelayProcess> second;

  Entry() = default;
  Entry(Entry&&) = default;
  Entry& operator=(Entry&&) = default;
  ~Entry() {
    // Ends the processes in reverse order of their start. Exceptions are caught because one
    // leaving a destructor would terminate the program, and so that the other process is still
    // ended.
    for (std::unique_ptr<TrunnelRelayProcess>* process : {&second, &first}) {
      if (!*process) continue;
      try {
        (*process)->Terminate();
      } catch (const std::exception& error) {
        ZqPrintError("Trunnel proxy: a relay process did not end: %s", error.what());
      }
    }
  }
};

}  // namespace

// The options are fixed after construction and may be read without the mutex; the table, counter
// and stop flag need it.
struct TrunnelRelayTable::Impl {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<std::string, Entry> table;
  // The next base port to try. It moves in steps of two from the first base, so pairs do not
  // overlap.
  uint16_t counter = kFirstBase;
  bool stopping = false;
  std::thread timer;

  // Ends the relays whose processes died or whose hour has passed; the host and client of each
  // that expired.
  std::vector<std::pair<std::string, std::string>> Prune(ZqTimestamp now) {
    std::vector<std::pair<std::string, std::string>> expired;
    for (auto it = table.begin(); it != table.end();) {
      Entry& entry = it->second;
      bool remove = !entry.first->IsRunning() || !entry.second->IsRunning();
      // A relay idle for exactly its lifetime is kept. Only expired relays enter the result; those
      // whose process died are erased without being listed.
      if (!remove && (now - entry.lastUsed).GetNanoSeconds() > options.lifetime.count()) {
        remove = true;
        expired.emplace_back(entry.host, entry.client);
      }
      it = remove ? table.erase(it) : std::next(it);
    }
    return expired;
  }

  // Nanoseconds until the next relay expires.
  long long NextExpiry(ZqTimestamp now) const {
    long long next = kNoLimit;
    for (const auto& [host, entry] : table) {
      const long long left = options.lifetime.count() - (now - entry.lastUsed).GetNanoSeconds();
      // An overdue relay counts as zero rather than negative. With a lifetime of 60 seconds and
      // relays used 10 and 45 seconds ago, the result is 15 seconds.
      next = std::min(next, std::max(left, 0LL));
    }
    return next;
  }

  // Holds the mutex except while waiting and while reporting expired relays. An early wake-up does
  // no harm: it prunes and works out the next wait anew.
  void RunTimer() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      const long long next = NextExpiry(options.clock());
      if (next == kNoLimit) {
        wake.wait(lock);
      } else {
        // A moment past the hour, which itself is kept.
        wake.wait_for(lock, std::chrono::nanoseconds(next) + std::chrono::milliseconds(1));
      }
      if (stopping) break;
      std::vector<std::pair<std::string, std::string>> expired;
      try {
        expired = Prune(options.clock());
      } catch (const std::exception& error) {
        // An exception leaving the thread function would terminate the program, so it is logged
        // and the loop goes on.
        ZqPrintError("Trunnel proxy: %s", error.what());
      }
      if (expired.empty() || !options.expired) continue;
      // Reporting without the lock lets the callback use the table, which would otherwise
      // deadlock. The stop flag may be set meanwhile and is checked again by the loop condition.
      lock.unlock();
      for (const auto& [host, client] : expired) options.expired(host, client);
      lock.lock();
    }
  }

  bool PairFree(uint16_t base) const {
    return options.portFree(base) && options.portFree(static_cast<uint16_t>(base + 1));
  }

  // Tries each pair at most once, starting after the last one handed out. If the range were 9000
  // to 9005, there would be three bases, 9000, 9002 and 9004; the counter then stands at 9006 and
  // the next attempt wraps to 9000.
  uint16_t AllocateBase() {
    constexpr int kBases = (kLastPort - kFirstBase + 1) / 2;
    for (int attempt = 0; attempt < kBases; ++attempt) {
      const uint16_t base = counter < kLastPort ? counter : kFirstBase;
      counter = static_cast<uint16_t>(base + 2);
      bool taken = false;
      // Comparing the second port is enough, because SetupRelay stores the base there.
      for (const auto& [host, entry] : table) taken = taken || entry.secondPort == base;
      if (!taken && PairFree(base)) return base;
      ZqPrintWarning("Trunnel proxy: ports %d/%d are in use, trying the next pair", base, base + 1);
    }
    throw std::runtime_error("No free port pair for a Trunnel websocket relay");
  }
};

TrunnelRelayTable::TrunnelRelayTable() : TrunnelRelayTable(Options{}) {}

TrunnelRelayTable::TrunnelRelayTable(Options options) : mImpl(std::make_unique<Impl>()) {
  // Fills in the real implementations for what the caller left empty, so these four can be called
  // without a check. The expiry callback may stay empty, and the timer tests for it.
  if (!options.clock) options.clock = [] { return ZqTimestamp::Now(); };
  if (!options.start) options.start = &TrunnelRelayTable::StartProcess;
  if (!options.portFree) options.portFree = &TrunnelRelayTable::IsPortFree;
  if (!options.ownAddresses) options.ownAddresses = &TrunnelRelayTable::OwnAddresses;
  mImpl->options = std::move(options);
}

TrunnelRelayTable::~TrunnelRelayTable() {
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Set under the mutex, so the timer cannot miss it between its check and its wait. The lock is
    // released before the join because the timer needs it to finish. Remaining relays end
    // afterwards, when the table is destroyed. Destroying the table from the expiry callback would
    // make the timer join itself.
    mImpl->stopping = true;
  }
  mImpl->wake.notify_all();
  if (mImpl->timer.joinable()) mImpl->timer.join();
}

std::pair<uint16_t, uint16_t> TrunnelRelayTable::SetupRelay(const std::string& host, const std::string& client,
                                                            uint16_t firstTargetPort, uint16_t secondTargetPort) {
  if (ZqPlatform::GetInstance()->GetHostOperatingSystem().first == ZqPlatform::OperatingSystem::MacOs) {
    throw std::runtime_error("Trunnel relaying (proxy) is not supported on MacOS");
  }
  Impl& impl = *mImpl;
  // The machine's addresses are listed anew on each call, so changes to its interfaces are
  // noticed.
  CheckHost(host, impl.options.ownAddresses());
  // The client becomes part of a socat option. Requiring a plain dotted address keeps commas out,
  // which would begin further options.
  if (!DottedIpv4(client)) throw std::runtime_error("A relay serves a client with an IPv4 address only");
  std::lock_guard<std::mutex> lock(impl.mutex);
  const ZqTimestamp now = impl.options.clock();
  // Pruning first keeps a dead relay from being returned as a live one and frees places before the
  // limit is checked.
  impl.Prune(now);
  if (impl.table.size() >= kMaximumRelays) {
    throw std::runtime_error("Maximum number of Trunnel websocket relays reached");
  }
  const std::string key = RelayKey(host, client);
  if (const auto found = impl.table.find(key); found != impl.table.end()) {
    // Each repeated setup starts the lifetime again; the timer is woken to work out its wait anew.
    found->second.lastUsed = now;
    impl.wake.notify_all();
    return {found->second.firstPort, found->second.secondPort};
  }
  const uint16_t base = impl.AllocateBase();
  ZqPrintMessage("Trunnel proxy: setting up tunnel for %s using ports %d/%d", host.c_str(), base, base + 1);
  // socat closes every connection from another address at once.
  const auto command = [&](uint16_t listen, uint16_t target) {
    // With listen port 9001 and target port 80, socat listens on 9001 and connects to port 80 of
    // the host. The fork option gives each connection a child process of its own, which is why
    // whole process groups are ended.
    return std::vector<std::string>{"socat",
                                    "TCP4-LISTEN:" + std::to_string(listen) + ",fork,reuseaddr,range=" + client + "/32",
                                    "TCP4:" + host + ":" + std::to_string(target)};
  };
  Entry entry;
  entry.host = host;
  entry.client = client;
  entry.lastUsed = now;
  // The first port is the upper one of the pair: base 9000 gives first port 9001 and second port
  // 9000.
  entry.firstPort = static_cast<uint16_t>(base + 1);
  entry.secondPort = base;
  // A failed start ends the entry, and with it a process already started.
  entry.first = impl.options.start(command(entry.firstPort, firstTargetPort));
  entry.second = impl.options.start(command(entry.secondPort, secondTargetPort));
  const std::pair<uint16_t, uint16_t> ports{entry.firstPort, entry.secondPort};
  // The entry enters the table only after both processes have started.
  impl.table.emplace(key, std::move(entry));
  // Started under the mutex with the first relay, so a table that was never used has no thread.
  // The reference stays valid because the destructor joins the thread before the Impl goes.
  if (!impl.timer.joinable()) {
    impl.timer = std::thread([&impl] { impl.RunTimer(); });
  }
  impl.wake.notify_all();
  return ports;
}

bool TrunnelRelayTable::TeardownRelay(const std::string& host, const std::string& client) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  const auto found = mImpl->table.find(RelayKey(host, client));
  if (found == mImpl->table.end()) return false;
  // Erasing ends both processes before the call returns. The timer needs no wake-up: at worst it
  // wakes early and finds nothing to do.
  mImpl->table.erase(found);
  ZqPrintMessage("Trunnel proxy: removed tunnel to %s", host.c_str());
  return true;
}

size_t TrunnelRelayTable::Size() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->table.size();
}

std::unique_ptr<TrunnelRelayProcess> TrunnelRelayTable::StartProcess(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw std::runtime_error("No program to start");
  std::vector<char*> argv;
  // The pointers borrow the argument texts, which outlive the spawn call. The list must end with a
  // null pointer.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Keeps the child from inheriting this process's open files and sockets; only the standard
  // streams remain, with input from /dev/null.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t mask;
  // Blocked and ignored signals survive an exec, so the mask is emptied and the listed signals are
  // set back to their defaults for the child.
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Zero makes the child the leader of a new group whose id is its pid, as SpawnedProcess
  // requires. These settings take effect only through the flags on the next line.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  // Released before the result is looked at, so the throw below leaks nothing.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw std::runtime_error(SystemError(("Failed to start " + arguments[0]).c_str(), result));
  return std::make_unique<SpawnedProcess>(pid);
}

void TrunnelRelayTable::CheckHost(const std::string& host, const std::vector<std::string>& ownAddresses) {
  const std::optional<uint32_t> address = DottedIpv4(host);
  if (!address) throw std::runtime_error("A relay leads to an IPv4 address in dotted form only");
  // The value is in host order, so the top byte is the first number of the address.
  const uint32_t first = *address >> 24;
  const bool own =
      first == 0 || first == 127 || std::find(ownAddresses.begin(), ownAddresses.end(), host) != ownAddresses.end();
  // A first number of 224 to 239 is multicast, and the range above it contains the broadcast
  // address. The own addresses can be compared as text because both sides have the form inet_ntop
  // prints.
  if (own || first >= 224) {
    throw std::runtime_error(
        "A relay never leads to this unit itself (loopback or one of its addresses), nor to a multicast or broadcast "
        "address");
  }
}

std::vector<std::string> TrunnelRelayTable::OwnAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw std::runtime_error(SystemError("Failed to list this machine's addresses", errno));
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may have no address at all, and other families are skipped since relays use
    // IPv4 only.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char printed[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, printed, sizeof(printed)) != nullptr) addresses.emplace_back(printed);
  }
  ::freeifaddrs(list);
  return addresses;
}

// Tests the port by binding to it on all interfaces and letting go at once. SO_REUSEADDR matches
// socat's reuseaddr option, so old connections in TIME_WAIT do not make a port count as taken,
// while a listening socket does. Without a socket to test with, the port counts as taken.
bool TrunnelRelayTable::IsPortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

namespace {

TrunnelRelayTable& ProcessTable() {
  // Created on first use, which C++ makes thread-safe. It is destroyed at normal program exit,
  // which joins the timer and ends the remaining relays.
  static TrunnelRelayTable table;
  return table;
}

}  // namespace

// All callers in the process share this table, so the relay limit and the port choice hold across
// them.
std::pair<uint16_t, uint16_t> TrunnelProxy::SetupRelay(const std::string& host, const std::string& client,
                                                       uint16_t firstTargetPort, uint16_t secondTargetPort) {
  return ProcessTable().SetupRelay(host, client, firstTargetPort, secondTargetPort);
}

bool TrunnelProxy::TeardownRelay(const std::string& host, const std::string& client) {
  return ProcessTable().TeardownRelay(host, client);
}
