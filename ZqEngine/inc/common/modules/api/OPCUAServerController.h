#pragma once

#include <zqf/network/opcua/OpcUaBinary.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class ZqThread;
namespace OpcUa {
class Server;
}

// A node identifier of the OPC UA server: namespace and a numeric, text, GUID or opaque identifier.
using UA_NodeId = OpcUa::NodeId;
// A node by identifier or by text identifier (a string identifier in namespace 1).
using NodeIdType = std::variant<UA_NodeId, std::string>;

struct OPCUAObjectNode {
  std::string description;
  std::string name;
};

struct OPCUAVariableNode {
  std::string description;
  std::string name;
  double value = 0;  // the initial value
};

struct OPCUAVariableNodeData {
  double value = 0;
  ZqTimestamp timestamp;  // the value's source timestamp
};

// What a product publishes on the OPC UA server: objects as folders, Double variables in them.
class OPCUAServerControllerInterface {
 public:
  virtual ~OPCUAServerControllerInterface() = default;
  // An object organized by the parent (the Objects folder when none), browse name in namespace
  // 1; the null identifier when the server refuses it (an unknown parent).
  virtual UA_NodeId AddParentNode(OPCUAObjectNode node, std::optional<UA_NodeId> parent) const = 0;
  // A read-only scalar Double organized by the parent; the null identifier when refused.
  virtual UA_NodeId AddVariable(OPCUAVariableNode node, UA_NodeId parent) const = 0;
  // The variable's new value with its source timestamp.
  virtual void UpdateVariable(OPCUAVariableNodeData data, UA_NodeId node) const = 0;
  // Removes the node and its references.
  virtual void RemoveNode(NodeIdType id) const = 0;
};

// Runs the OPC UA server on port 4840 on its own thread "OPC UA server", which starts serving ten
// seconds after Start (security policy None, anonymous clients, every value read-only). The
// start and end of serving are recorded as the system events "StartedOPCUASession" and
// "EndedOPCUASession"; a server that cannot start is logged ("OPCUA server failed") and Start
// tries again. Every call into the server (its loop, additions, writes, removals) is serialised
// by one lock; the node operations work whether or not the server runs.
class OPCUAServerController : public OPCUAServerControllerInterface {
 public:
  // The per-call C-string forms of the node records (valid during the call).
  struct C_OPCUAObjectNode {
    const char* description;
    const char* name;
    const char* locale;
  };
  struct C_OPCUAVariableNode {
    const char* requestedIdentifier;  // null: the server assigns one
    const char* description;
    const char* name;
    const char* locale;
    double value;
  };
  struct C_OPCUAVariableNodeData {
    double value;
    int64_t dateTime;  // 100 ns ticks since 1601-01-01 UTC
  };

  static constexpr uint16_t kPort = 4840;
  static constexpr std::chrono::seconds kStartDelay{10};

  OPCUAServerController();
  // Another port (0: any free one) and start delay, for tests.
  OPCUAServerController(uint16_t port, std::chrono::milliseconds startDelay);
  // Stops and joins the server thread before the server goes.
  ~OPCUAServerController() override;
  OPCUAServerController(const OPCUAServerController&) = delete;
  OPCUAServerController& operator=(const OPCUAServerController&) = delete;

  // Nothing when running.
  void Start();
  // Returns after the server has shut down; nothing when not running.
  void Stop();
  // The port it listens on, 0 while it does not.
  uint16_t GetListeningPort() const;

  UA_NodeId AddParentNode(OPCUAObjectNode node, std::optional<UA_NodeId> parent) const override;
  UA_NodeId AddVariable(OPCUAVariableNode node, UA_NodeId parent) const override;
  void UpdateVariable(OPCUAVariableNodeData data, UA_NodeId node) const override;
  void RemoveNode(NodeIdType id) const override;

  // Configures and runs the server until Stop; used by the thread. Throws when it cannot listen.
  bool StartServer();
  UA_NodeId AddObjectNodeToServer(C_OPCUAObjectNode node, UA_NodeId parent) const;
  UA_NodeId AddVariableToServer(C_OPCUAVariableNode node, UA_NodeId parent) const;
  void WriteVariableInServer(C_OPCUAVariableNodeData data, UA_NodeId node) const;
  void DeleteNodeFromServer(std::variant<UA_NodeId, char*> id) const;
  std::string GetHostname() const;

 private:
  // Holds the server lock; the loop lets waiting callers in between its iterations.
  class ServerLock;
  void ThreadBody();

  std::atomic<bool> running{false};
  std::unique_ptr<OpcUa::Server> server;
  std::unique_ptr<ZqThread> thread;
  const uint16_t port_;
  const std::chrono::milliseconds startDelay_;
  mutable std::mutex serverMutex_;
  mutable std::atomic<int> waiting_{0};
  std::mutex startMutex_;
  std::mutex delayMutex_;
  std::condition_variable delayChanged_;
  std::atomic<uint16_t> listeningPort_{0};
};
