#pragma once

#include <zqf/network/opcua/OpcUaBinary.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The protocol side of the OPC UA server, without sockets: the address space, the sessions and
// one connection's UA-TCP and secure-channel state, fed with received bytes and giving the
// bytes to send. Not guarded: the owner calls one operation at a time.
namespace OpcUa {

enum class NodeClass : int32_t {
  Object = 1,
  Variable = 2,
  Method = 4,
  ObjectType = 8,
  VariableType = 16,
  ReferenceType = 32,
  DataType = 64,
  View = 128
};

// Well-known nodes of namespace 0.
namespace Ids {
constexpr uint32_t References = 31, NonHierarchicalReferences = 32, HierarchicalReferences = 33, HasChild = 34,
                   Organizes = 35, HasTypeDefinition = 40, Aggregates = 44, HasSubtype = 45, HasProperty = 46,
                   HasComponent = 47;
constexpr uint32_t BaseObjectType = 58, FolderType = 61, BaseVariableType = 62, BaseDataVariableType = 63,
                   PropertyType = 68;
constexpr uint32_t RootFolder = 84, ObjectsFolder = 85, TypesFolder = 86, ViewsFolder = 87, ObjectTypesFolder = 88,
                   VariableTypesFolder = 89, DataTypesFolder = 90, ReferenceTypesFolder = 91;
constexpr uint32_t Boolean = 1, Int32 = 6, UInt32 = 7, Double = 11, String = 12, DateTime = 13, LocalizedText = 21,
                   BaseDataType = 24, UtcTime = 294, ServerState = 852, ServerStatusDataType = 862;
constexpr uint32_t ServerType = 2004, ServerStatusType = 2138, Server = 2253, ServerArray = 2254, NamespaceArray = 2255,
                   ServerStatus = 2256, ServerStatusStartTime = 2257, ServerStatusCurrentTime = 2258,
                   ServerStatusState = 2259;
}  // namespace Ids

// Attribute ids of Read.
namespace Attribute {
constexpr uint32_t NodeId = 1, NodeClass = 2, BrowseName = 3, DisplayName = 4, Description = 5, WriteMask = 6,
                   UserWriteMask = 7, IsAbstract = 8, Symmetric = 9, InverseName = 10, ContainsNoLoops = 11,
                   EventNotifier = 12, Value = 13, DataType = 14, ValueRank = 15, ArrayDimensions = 16,
                   AccessLevel = 17, UserAccessLevel = 18, MinimumSamplingInterval = 19, Historizing = 20;
}  // namespace Attribute

// Encoded variants of the values the address space holds.
std::vector<uint8_t> DoubleVariant(double value);
std::vector<uint8_t> Int32Variant(int32_t value);
std::vector<uint8_t> DateTimeVariant(int64_t dateTime);
std::vector<uint8_t> StringArrayVariant(const std::vector<std::string>& values);

struct Reference {
  NodeId type;
  bool forward = true;
  NodeId target;
};

struct Node {
  NodeId id;
  NodeClass nodeClass = NodeClass::Object;
  QualifiedName browseName;
  LocalizedText displayName;
  LocalizedText description;
  uint32_t writeMask = 0;
  uint8_t eventNotifier = 0;
  bool isAbstract = false;  // types
  bool symmetric = false;   // reference types
  LocalizedText inverseName;
  // Variables: the encoded value (a variant) or a function that encodes it at each read.
  std::vector<uint8_t> value;
  std::function<std::vector<uint8_t>()> dynamicValue;
  int64_t sourceTimestamp = 0;  // 0: none
  NodeId dataType;
  int32_t valueRank = -1;
  uint8_t accessLevel = 1;  // current read only
  std::vector<Reference> references;
};

// The nodes, with every reference held at both ends.
class AddressSpace {
 public:
  // The standard nodes (Root, Objects, Types, Views, the reference and data types used, Server
  // with its ServerArray, NamespaceArray and ServerStatus) for the application URI.
  explicit AddressSpace(const std::string& applicationUri);

  // Adds the node and the reference from the parent (and to the type definition when not null).
  // A null id gets a fresh numeric id in namespace 1. Returns the id, or nothing when the id is
  // taken, the parent or the reference type is unknown.
  std::optional<NodeId> Add(Node node, const NodeId& parent, const NodeId& referenceType, const NodeId& typeDefinition);
  // Removes the node and every reference to it; false when unknown.
  bool Delete(const NodeId& id);
  // Good, Bad_NodeIdUnknown, or Bad_TypeMismatch for a node that is no variable.
  uint32_t WriteValue(const NodeId& id, std::vector<uint8_t> value, int64_t sourceTimestamp);

  const Node* Find(const NodeId& id) const;
  // Whether `type` is `base` or one of its subtypes.
  bool IsSubtype(const NodeId& type, const NodeId& base) const;
  std::size_t Size() const { return nodes_.size(); }

  // Encodes the attribute as a DataValue (the status of a refusal in place of the value).
  void ReadAttribute(Writer& out, const NodeId& id, uint32_t attribute, bool sourceTimestamp, bool serverTimestamp,
                     int64_t now) const;

 private:
  Node& Insert(Node node);
  void Link(const NodeId& source, const NodeId& type, const NodeId& target);

  std::map<NodeId, Node> nodes_;
  uint32_t nextNumeric_ = 50000;
};

struct ServerLimits {
  uint32_t maxMessageSize = 1u << 20;  // of a request, all chunks
  uint32_t maxChunkCount = 64;         // of a request
  uint32_t receiveBufferSize = 65536;  // the largest chunk accepted
  std::size_t maxConnections = 32;
  // Of one peer address, whatever their state: one peer leaves most places to others.
  std::size_t maxConnectionsPerPeer = 8;
  // Of one peer address that have not sent their Hello yet: idle connections of one peer, which
  // wait out the Hello time-out, leave the other places to other peers.
  std::size_t maxConnectionsBeforeHelloPerPeer = 4;
  std::size_t maxSessions = 32;
  uint32_t maxOperations = 1000;           // nodes per Browse, Read, Write, TranslateBrowsePaths request
  uint32_t maxReferencesPerResult = 1000;  // before a continuation point
  std::size_t maxContinuationPoints = 16;  // per session
  double minSessionTimeoutMs = 10000;
  double maxSessionTimeoutMs = 3600000;
  uint32_t maxTokenLifetimeMs = 3600000;
  int64_t helloTimeoutMs = 10000;    // from the connection to its Hello
  int64_t sessionTimeoutMs = 10000;  // from the Hello to a session activated on the channel
};

struct ServerDescription {
  std::string applicationUri;
  std::string productUri;
  LocalizedText applicationName;
  std::string endpointUrl;  // "opc.tcp://<host>:<port>"
};

class Channel;

// What all connections share: the address space, the sessions and the description.
class ServerCore {
 public:
  ServerCore(ServerDescription description, ServerLimits limits);
  ~ServerCore();

  AddressSpace& Nodes() { return nodes_; }
  const ServerDescription& Description() const { return description_; }
  void SetEndpointUrl(const std::string& url) { description_.endpointUrl = url; }
  const ServerLimits& Limits() const { return limits_; }
  // Removes the sessions whose time-out has passed (milliseconds of a monotonic clock).
  void ExpireSessions(int64_t nowMs);
  std::size_t SessionCount() const;

 private:
  friend class Channel;
  struct Session;
  struct Sessions;

  ServerDescription description_;
  ServerLimits limits_;
  AddressSpace nodes_;
  std::unique_ptr<Sessions> sessions_;
  uint32_t nextChannelId_ = 1;
  int64_t startTime_ = 0;
};

// One connection: Hello/Acknowledge, the secure channel (policy None), chunked messages with
// sequence numbers, and the services. Receive takes bytes as they come; what is to be sent
// collects in Output. A malformed or oversized message, or one out of sequence, is answered
// with an Error message and closes the channel; a service refusal is a service fault.
class Channel {
 public:
  Channel(ServerCore& core, int64_t nowMs);
  ~Channel();

  void Receive(const uint8_t* data, std::size_t size, int64_t nowMs);
  // Takes what is to be sent.
  std::vector<uint8_t> TakeOutput();
  // True after an Error message, CloseSecureChannel or a time-out (see Tick).
  bool Closed() const { return closed_; }
  // True once the Hello was answered.
  bool HelloDone() const { return helloDone_; }
  // True once a session was activated on the channel.
  bool SessionOpened() const { return sessionOpened_; }
  // Closes a connection that sent no Hello in time, or that has not activated a session (over a
  // secure channel) in time after its Hello.
  void Tick(int64_t nowMs);

 private:
  struct Chunks;
  void HandleMessage(const MessageHeader& header, Reader& reader, int64_t nowMs);
  void HandleHello(Reader& reader, int64_t nowMs);
  void HandleOpen(Reader& reader, int64_t nowMs);
  void HandleSymmetric(const MessageHeader& header, Reader& reader, int64_t nowMs);
  void CheckSequence(uint32_t sequenceNumber);
  void HandleRequest(uint32_t requestId, const std::vector<uint8_t>& body, int64_t nowMs);
  void SendResponse(uint32_t requestId, uint32_t typeId, const std::vector<uint8_t>& body, uint32_t requestHandle);
  void Fail(uint32_t status, const std::string& reason);

  ServerCore& core_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  bool closed_ = false;
  bool helloDone_ = false;
  bool sessionOpened_ = false;
  int64_t openedAtMs_;
  int64_t helloAtMs_ = 0;
  uint32_t sendBufferSize_ = 8192;
  uint32_t receiveBufferSize_ = 8192;  // the largest chunk the client was told it may send
  uint32_t peerMaxMessageSize_ = 0;
  uint32_t peerMaxChunkCount_ = 0;
  std::string helloUrl_;
  uint32_t channelId_ = 0;
  uint32_t tokenId_ = 0;
  uint32_t previousTokenId_ = 0;
  std::optional<uint32_t> lastSequenceNumber_;
  uint32_t sendSequenceNumber_ = 0;
  std::unique_ptr<Chunks> chunks_;
};

}  // namespace OpcUa
