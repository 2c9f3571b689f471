/*
 * Runs an OPC UA server on its own thread and lets other threads add, update and remove its nodes.
 * The thread waits out a start delay, opens the port and iterates until running is cleared. One
 * mutex keeps iterations and node calls apart, and a count of waiting callers makes the loop give
 * way to them. The node methods first turn their arguments into server types and take the lock
 * only for the call into the server.
 */
#include <modules/api/OPCUAServerController.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/opcua/OpcUaServer.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/value/ZqKeyValueList.h>

#include <exception>
#include <thread>

namespace {

constexpr const char* kLocale = "en-US";
// Handed to each Iterate, which runs under the server lock, so it bears on how long a node call
// may have to wait.
constexpr std::chrono::milliseconds kIteration{50};

OpcUa::ServerDescription Description(const std::string& host, uint16_t port) {
  OpcUa::ServerDescription description;
  description.applicationUri = "urn:" + host + ":Brellix:OPCUA";
  description.productUri = "urn:Brellix:OPCUA";
  description.applicationName = {"en", "Brellix OPC UA Audio Monitoring Application"};
  description.endpointUrl = "opc.tcp://" + host + ":" + std::to_string(port);
  return description;
}

}  // namespace

// Counts its owner in waiting_ for as long as it is blocked on the mutex. A std::mutex promises no
// fairness: without the count, the server loop could release it and take it again at once, over
// and over, while a caller starves.
class OPCUAServerController::ServerLock {
 public:
  explicit ServerLock(const OPCUAServerController& controller) : waiting_(controller.waiting_) {
    ++waiting_;
    lock_ = std::unique_lock<std::mutex>(controller.serverMutex_);
    --waiting_;
  }

 private:
  std::atomic<int>& waiting_;
  std::unique_lock<std::mutex> lock_;
};

OPCUAServerController::OPCUAServerController() : OPCUAServerController(kPort, kStartDelay) {}

// The thread is only created here; ThreadBody runs once Start is called.
OPCUAServerController::OPCUAServerController(uint16_t port, std::chrono::milliseconds startDelay)
    : server(std::make_unique<OpcUa::Server>(Description(GetHostname(), port))),
      thread(std::make_unique<ZqThread>([this] { ThreadBody(); }, "OPC UA server", ZqThreadPoolType::Internal)),
      port_(port),
      startDelay_(startDelay) {}

OPCUAServerController::~OPCUAServerController() {
  Stop();
  // Stop returns without joining if running is already false, as after a failed start-up, hence
  // this second Join. The thread must have ended before the server it uses is destroyed.
  thread->Join();
  thread.reset();
  server.reset();
}

void OPCUAServerController::Start() {
  std::lock_guard<std::mutex> lock(startMutex_);
  if (running) return;
  // A thread that ended on a failed start-up is joined before it runs again.
  thread->Join();
  // Set before the thread starts, since the start delay ends at once, without a server, when it
  // finds the flag false.
  running = true;
  thread->Start();
}

void OPCUAServerController::Stop() {
  std::lock_guard<std::mutex> lock(startMutex_);
  {
    // Cleared under the mutex of the delay, so the change cannot fall between the thread's test of
    // the flag and its going to sleep. The notification would then be lost and Stop would sit out
    // the whole delay.
    std::lock_guard<std::mutex> delay(delayMutex_);
    if (!running.exchange(false)) return;
  }
  delayChanged_.notify_all();
  thread->Join();
}

uint16_t OPCUAServerController::GetListeningPort() const { return listeningPort_; }

void OPCUAServerController::ThreadBody() {
  try {
    ZqEngine::GetMainModule().LogSystemEvent("OPCUA", "StartedOPCUASession", SystemEventSeverity::Message,
                                             "Initiated OPCUA session", ZqKeyValueList());
    // A stop during the delay also returns normally and logs the ended event; only an exception
    // skips it.
    StartServer();
    ZqEngine::GetMainModule().LogSystemEvent("OPCUA", "EndedOPCUASession", SystemEventSeverity::Message,
                                             "Ended OPCUA session", ZqKeyValueList());
  } catch (const std::exception& error) {
    // Nothing serves: Start may run the server again.
    running = false;
    ZqPrintError("%s: OPCUA server failed: %s", __PRETTY_FUNCTION__, error.what());
  }
}

bool OPCUAServerController::StartServer() {
  {
    std::unique_lock<std::mutex> delay(delayMutex_);
    // True means that running was cleared before the delay was over, so the server is not started
    // at all.
    if (delayChanged_.wait_for(delay, startDelay_, [this] { return !running; })) return false;
  }
  {
    ServerLock lock(*this);
    server->Startup(port_);
    // Asked from the server after start-up and not copied from port_, so the getter reports the
    // port the server itself names. It goes back to 0 after the shutdown.
    listeningPort_ = server->Port();
  }
  while (running) {
    // Callers waiting for the lock go first.
    while (waiting_ > 0) std::this_thread::yield();
    // Taken anew for each pass and released at its end; that gap is where node calls get in.
    ServerLock lock(*this);
    server->Iterate(kIteration);
  }
  ServerLock lock(*this);
  server->Shutdown();
  listeningPort_ = 0;
  return false;
}

UA_NodeId OPCUAServerController::AddParentNode(OPCUAObjectNode node, std::optional<UA_NodeId> parent) const {
  // Without a parent the node goes below the standard Objects folder in namespace 0. The C strings
  // passed on point into node, which lives until the call returns.
  const UA_NodeId parentId = parent ? *parent : UA_NodeId::Numeric(0, OpcUa::Ids::ObjectsFolder);
  return AddObjectNodeToServer({node.description.c_str(), node.name.c_str(), kLocale}, parentId);
}

// A failed Add does not throw here but yields a default UA_NodeId, and AddVariableToServer does
// the same, so callers have to check the id before using it as a parent.
UA_NodeId OPCUAServerController::AddObjectNodeToServer(C_OPCUAObjectNode node, UA_NodeId parent) const {
  OpcUa::Node object;
  object.nodeClass = OpcUa::NodeClass::Object;
  object.browseName = {1, node.name};
  object.displayName = {node.locale, node.name};
  object.description = {node.locale, node.description};
  ServerLock lock(*this);
  return server->Nodes()
      .Add(std::move(object), parent, UA_NodeId::Numeric(0, OpcUa::Ids::Organizes),
           UA_NodeId::Numeric(0, OpcUa::Ids::BaseObjectType))
      .value_or(UA_NodeId());
}

UA_NodeId OPCUAServerController::AddVariable(OPCUAVariableNode node, UA_NodeId parent) const {
  return AddVariableToServer({nullptr, node.description.c_str(), node.name.c_str(), kLocale, node.value}, parent);
}

UA_NodeId OPCUAServerController::AddVariableToServer(C_OPCUAVariableNode node, UA_NodeId parent) const {
  OpcUa::Node variable;
  // A requested identifier becomes a string id in namespace 1, the same form that RemoveNode
  // builds from a string. Without one, as from AddVariable, the id keeps its default.
  if (node.requestedIdentifier) variable.id = UA_NodeId::String(1, node.requestedIdentifier);
  variable.nodeClass = OpcUa::NodeClass::Variable;
  variable.browseName = {1, node.name};
  variable.displayName = {node.locale, node.name};
  variable.description = {node.locale, node.description};
  variable.value = OpcUa::DoubleVariant(node.value);
  variable.dataType = UA_NodeId::Numeric(0, OpcUa::Ids::Double);
  // In OPC UA a value rank of -1 means a scalar.
  variable.valueRank = -1;
  // Current read only: nothing reads written values back, so clients may not change them.
  variable.accessLevel = 1;
  ServerLock lock(*this);
  return server->Nodes()
      .Add(std::move(variable), parent, UA_NodeId::Numeric(0, OpcUa::Ids::Organizes),
           UA_NodeId::Numeric(0, OpcUa::Ids::BaseDataVariableType))
      .value_or(UA_NodeId());
}

void OPCUAServerController::UpdateVariable(OPCUAVariableNodeData data, UA_NodeId node) const {
  // OPC UA counts time in steps of 100 ns from the year 1601, so the Unix nanoseconds are
  // converted and not passed as they are.
  WriteVariableInServer({data.value, OpcUa::DateTimeFromUnixNanoseconds(data.timestamp.GetNanoSeconds())}, node);
}

void OPCUAServerController::WriteVariableInServer(C_OPCUAVariableNodeData data, UA_NodeId node) const {
  ServerLock lock(*this);
  server->Nodes().WriteValue(node, OpcUa::DoubleVariant(data.value), data.dateTime);
}

// A string names a node in namespace 1, while a UA_NodeId is used as it is.
void OPCUAServerController::RemoveNode(NodeIdType id) const {
  const UA_NodeId node = std::visit(
      [](const auto& alternative) -> UA_NodeId {
        if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, std::string>) {
          return UA_NodeId::String(1, alternative);
        } else {
          return alternative;
        }
      },
      id);
  DeleteNodeFromServer(node);
}

void OPCUAServerController::DeleteNodeFromServer(std::variant<UA_NodeId, char*> id) const {
  const UA_NodeId node = std::visit(
      [](const auto& alternative) -> UA_NodeId {
        if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, char*>) {
          return UA_NodeId::String(1, alternative);
        } else {
          return alternative;
        }
      },
      id);
  ServerLock lock(*this);
  server->Nodes().Delete(node);
}

std::string OPCUAServerController::GetHostname() const {
  std::string host = ZqPlatform::GetInstance()->GetHostname();
  // A name of 300 characters loses its last 45.
  if (host.size() > 255) host.resize(255);
  return host;
}
