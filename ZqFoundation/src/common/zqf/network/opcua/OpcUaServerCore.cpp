/*
 * Answers the OPC UA protocol for one server without touching a socket. A Channel collects
 * received bytes, cuts them into messages, takes them through Hello, secure channel and requests,
 * and queues its answers for TakeOutput. ServerCore holds what the channels share: the address
 * space, the sessions and the counter for channel ids. Two kinds of failure are kept apart: a
 * DecodeError ends the connection with an error message, while a ServiceRefusal answers one
 * request with a fault and the connection goes on. Callers pass the current time in, which drives
 * timeouts.
 */
#include <zqf/network/opcua/OpcUaServerCore.h>

#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <set>
#include <utility>

namespace OpcUa {

namespace {

constexpr const char* kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr const char* kTransportProfile = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
// WriteEndpoint offers this policy id and ActivateSession compares the client's token with it, so
// both must use the same text.
constexpr const char* kAnonymousPolicy = "anonymous";
// The smallest buffer accepted from a client, and also the largest first message, as no sizes have
// been agreed before the Hello.
constexpr uint32_t kMinBufferSize = 8192;
// Header, channel id, token id, sequence number and request id of a MSG chunk.
constexpr uint32_t kSymmetricOverhead = 24;

// Binary encoding ids of the requests and responses.
namespace Type {
constexpr uint32_t ServiceFault = 397;
constexpr uint32_t FindServersRequest = 422, FindServersResponse = 425;
constexpr uint32_t GetEndpointsRequest = 428, GetEndpointsResponse = 431;
constexpr uint32_t OpenSecureChannelRequest = 446, OpenSecureChannelResponse = 449;
constexpr uint32_t CloseSecureChannelRequest = 452;
constexpr uint32_t CreateSessionRequest = 461, CreateSessionResponse = 464;
constexpr uint32_t ActivateSessionRequest = 467, ActivateSessionResponse = 470;
constexpr uint32_t CloseSessionRequest = 473, CloseSessionResponse = 476;
constexpr uint32_t BrowseRequest = 527, BrowseResponse = 530;
constexpr uint32_t BrowseNextRequest = 533, BrowseNextResponse = 536;
constexpr uint32_t TranslateBrowsePathsRequest = 554, TranslateBrowsePathsResponse = 557;
constexpr uint32_t ReadRequest = 631, ReadResponse = 634;
constexpr uint32_t WriteRequest = 673, WriteResponse = 676;
constexpr uint32_t AnonymousIdentityToken = 321;
constexpr uint32_t ServerStatusDataType = 864;
}  // namespace Type

// Wall clock time for timestamps on the wire. Timeouts use the nowMs passed in by the caller; the
// two must not be mixed.
int64_t NowDateTime() { return DateTimeFromUnixNanoseconds(ZqTimestamp::Now().GetNanoSeconds()); }

NodeId Ns0(uint32_t id) { return NodeId::Numeric(0, id); }

// Makes session ids, authentication tokens, nonces and continuation points. One draw of the device
// is spent on each byte and cut to its low eight bits.
std::vector<uint8_t> RandomBytes(std::size_t count) {
  static std::random_device device;
  std::vector<uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(device());
  return bytes;
}

// Puts the type byte before whatever `body` writes. For an array the caller sets 0x80 in `type`,
// and the body must then begin with the element count.
std::vector<uint8_t> Variant(uint8_t type, const std::function<void(Writer&)>& body) {
  Writer writer;
  writer.Byte(type);
  body(writer);
  return writer.Take();
}

// Starts every answer, faults included. The client finds its request by the handle, which has to
// be the one from the request header.
void WriteResponseHeader(Writer& out, uint32_t requestHandle, uint32_t status) {
  out.Int64(NowDateTime());
  out.UInt32(requestHandle);
  out.UInt32(status);
  out.Byte(0);   // no diagnostics
  out.Int32(0);  // no string table
  out.NullExtensionObject();
}

struct RequestHeader {
  NodeId authenticationToken;
  uint32_t requestHandle = 0;
};

// Reads through to the end of the header although just two fields are kept: the reader has no
// other way to reach the fields of the request behind it.
RequestHeader ReadRequestHeader(Reader& in) {
  RequestHeader header;
  header.authenticationToken = in.NodeId();
  in.Int64();  // timestamp
  header.requestHandle = in.UInt32();
  in.UInt32();  // return diagnostics
  in.String();  // audit entry
  in.UInt32();  // timeout hint
  std::vector<uint8_t> additional;
  in.ExtensionObject(additional);
  return header;
}

// A refusal of a whole service call.
struct ServiceRefusal {
  // Becomes the service result in the ServiceFault that HandleRequest sends when it catches the
  // refusal.
  uint32_t status;
};

}  // namespace

std::vector<uint8_t> DoubleVariant(double value) {
  return Variant(static_cast<uint8_t>(BuiltinType::Double), [&](Writer& w) { w.Double(value); });
}
std::vector<uint8_t> Int32Variant(int32_t value) {
  return Variant(static_cast<uint8_t>(BuiltinType::Int32), [&](Writer& w) { w.Int32(value); });
}
std::vector<uint8_t> DateTimeVariant(int64_t dateTime) {
  return Variant(static_cast<uint8_t>(BuiltinType::DateTime), [&](Writer& w) { w.Int64(dateTime); });
}
std::vector<uint8_t> StringArrayVariant(const std::vector<std::string>& values) {
  return Variant(static_cast<uint8_t>(BuiltinType::String) | 0x80, [&](Writer& w) { w.StringArray(values); });
}

// ---- address space ----

Node& AddressSpace::Insert(Node node) {
  // Copied first, so the key does not depend on a node that is being moved from. An existing node
  // of the same id is replaced together with its references; Add checks for that beforehand.
  const NodeId id = node.id;
  return nodes_[id] = std::move(node);
}

// Stores the reference at both ends, forward at the source and inverse at the target. Browsing
// backwards, IsSubtype and Delete rely on the pair. Both nodes must exist already, as `at` throws
// otherwise.
void AddressSpace::Link(const NodeId& source, const NodeId& type, const NodeId& target) {
  nodes_.at(source).references.push_back({type, true, target});
  nodes_.at(target).references.push_back({type, false, source});
}

// Builds the standard nodes of namespace 0 that clients expect to browse: reference types, object,
// variable and data types, folders and the Server object. Nodes must be inserted before they are
// linked, which fixes the order of the sections.
AddressSpace::AddressSpace(const std::string& applicationUri) {
  auto make = [&](uint32_t id, NodeClass cls, const std::string& name) {
    Node node;
    node.id = Ns0(id);
    node.nodeClass = cls;
    node.browseName = {0, name};
    node.displayName = {"", name};
    return node;
  };
  // Reference types first, so that every later link has its type.
  struct RefType {
    uint32_t id;
    const char* name;
    // 0 marks the root of the hierarchy, which gets no link to a supertype.
    uint32_t super;
    bool isAbstract;
    bool symmetric;
    const char* inverse;
  };
  const RefType refTypes[] = {
      {Ids::References, "References", 0, true, true, ""},
      {Ids::HierarchicalReferences, "HierarchicalReferences", Ids::References, true, false, "HierarchicalReferences"},
      {Ids::NonHierarchicalReferences, "NonHierarchicalReferences", Ids::References, true, false,
       "NonHierarchicalReferences"},
      {Ids::HasChild, "HasChild", Ids::HierarchicalReferences, true, false, "ChildOf"},
      {Ids::Organizes, "Organizes", Ids::HierarchicalReferences, false, false, "OrganizedBy"},
      {Ids::Aggregates, "Aggregates", Ids::HasChild, true, false, "AggregatedBy"},
      {Ids::HasSubtype, "HasSubtype", Ids::HasChild, false, false, "SubtypeOf"},
      {Ids::HasComponent, "HasComponent", Ids::Aggregates, false, false, "ComponentOf"},
      {Ids::HasProperty, "HasProperty", Ids::Aggregates, false, false, "PropertyOf"},
      {Ids::HasTypeDefinition, "HasTypeDefinition", Ids::NonHierarchicalReferences, false, false, "TypeDefinitionOf"},
  };
  for (const RefType& type : refTypes) {
    Node node = make(type.id, NodeClass::ReferenceType, type.name);
    node.isAbstract = type.isAbstract;
    node.symmetric = type.symmetric;
    // References has an empty inverse name and gets none: it is symmetric and reads the same from
    // both ends.
    if (*type.inverse) node.inverseName = {"", type.inverse};
    Insert(std::move(node));
  }
  // A second pass, because Link needs both ends to exist. This way the order of rows in the table
  // does not matter.
  for (const RefType& type : refTypes) {
    if (type.super != 0) Link(Ns0(type.super), Ns0(Ids::HasSubtype), Ns0(type.id));
  }
  // Object and variable types.
  Insert(make(Ids::BaseObjectType, NodeClass::ObjectType, "BaseObjectType"));
  Insert(make(Ids::FolderType, NodeClass::ObjectType, "FolderType"));
  Insert(make(Ids::ServerType, NodeClass::ObjectType, "ServerType"));
  Link(Ns0(Ids::BaseObjectType), Ns0(Ids::HasSubtype), Ns0(Ids::FolderType));
  Link(Ns0(Ids::BaseObjectType), Ns0(Ids::HasSubtype), Ns0(Ids::ServerType));
  auto variableType = [&](uint32_t id, const char* name, bool isAbstract) {
    Node node = make(id, NodeClass::VariableType, name);
    node.isAbstract = isAbstract;
    node.dataType = Ns0(Ids::BaseDataType);
    // A value rank of -2 allows scalars and arrays of any dimension, so the type sets no limit for
    // its variables.
    node.valueRank = -2;
    Insert(std::move(node));
  };
  variableType(Ids::BaseVariableType, "BaseVariableType", true);
  variableType(Ids::BaseDataVariableType, "BaseDataVariableType", false);
  variableType(Ids::PropertyType, "PropertyType", false);
  variableType(Ids::ServerStatusType, "ServerStatusType", false);
  Link(Ns0(Ids::BaseVariableType), Ns0(Ids::HasSubtype), Ns0(Ids::BaseDataVariableType));
  Link(Ns0(Ids::BaseVariableType), Ns0(Ids::HasSubtype), Ns0(Ids::PropertyType));
  Link(Ns0(Ids::BaseDataVariableType), Ns0(Ids::HasSubtype), Ns0(Ids::ServerStatusType));
  // Data types.
  struct DataType {
    uint32_t id;
    const char* name;
    uint32_t super;
  };
  const DataType dataTypes[] = {{Ids::BaseDataType, "BaseDataType", 0},
                                {Ids::Boolean, "Boolean", Ids::BaseDataType},
                                {Ids::Int32, "Int32", Ids::BaseDataType},
                                {Ids::UInt32, "UInt32", Ids::BaseDataType},
                                {Ids::Double, "Double", Ids::BaseDataType},
                                {Ids::String, "String", Ids::BaseDataType},
                                {Ids::DateTime, "DateTime", Ids::BaseDataType},
                                {Ids::LocalizedText, "LocalizedText", Ids::BaseDataType},
                                {Ids::UtcTime, "UtcTime", Ids::DateTime},
                                {Ids::ServerState, "ServerState", Ids::Int32},
                                {Ids::ServerStatusDataType, "ServerStatusDataType", Ids::BaseDataType}};
  // Inserts and links in one pass, so a row must come after its supertype: UtcTime follows
  // DateTime, and ServerState follows Int32.
  for (const DataType& type : dataTypes) {
    Node node = make(type.id, NodeClass::DataType, type.name);
    node.isAbstract = type.id == Ids::BaseDataType;
    Insert(std::move(node));
    if (type.super != 0) Link(Ns0(type.super), Ns0(Ids::HasSubtype), Ns0(type.id));
  }
  // Folders.
  auto folder = [&](uint32_t id, const char* name, uint32_t parent) {
    Insert(make(id, NodeClass::Object, name));
    Link(Ns0(id), Ns0(Ids::HasTypeDefinition), Ns0(Ids::FolderType));
    // Root is the start of browsing and has no parent; the other folders are organized by one
    // inserted before them.
    if (parent != 0) Link(Ns0(parent), Ns0(Ids::Organizes), Ns0(id));
  };
  folder(Ids::RootFolder, "Root", 0);
  folder(Ids::ObjectsFolder, "Objects", Ids::RootFolder);
  folder(Ids::TypesFolder, "Types", Ids::RootFolder);
  folder(Ids::ViewsFolder, "Views", Ids::RootFolder);
  folder(Ids::ObjectTypesFolder, "ObjectTypes", Ids::TypesFolder);
  folder(Ids::VariableTypesFolder, "VariableTypes", Ids::TypesFolder);
  folder(Ids::DataTypesFolder, "DataTypes", Ids::TypesFolder);
  folder(Ids::ReferenceTypesFolder, "ReferenceTypes", Ids::TypesFolder);
  Link(Ns0(Ids::ObjectTypesFolder), Ns0(Ids::Organizes), Ns0(Ids::BaseObjectType));
  Link(Ns0(Ids::VariableTypesFolder), Ns0(Ids::Organizes), Ns0(Ids::BaseVariableType));
  Link(Ns0(Ids::DataTypesFolder), Ns0(Ids::Organizes), Ns0(Ids::BaseDataType));
  Link(Ns0(Ids::ReferenceTypesFolder), Ns0(Ids::Organizes), Ns0(Ids::References));
  // The Server object.
  Insert(make(Ids::Server, NodeClass::Object, "Server"));
  Link(Ns0(Ids::ObjectsFolder), Ns0(Ids::Organizes), Ns0(Ids::Server));
  Link(Ns0(Ids::Server), Ns0(Ids::HasTypeDefinition), Ns0(Ids::ServerType));
  // Inserts the variable, ties it to its parent and type, and returns it so that the caller can
  // set `value` or `dynamicValue`. Parent and type definition must be there before the call.
  auto variable = [&](uint32_t id, const char* name, uint32_t parent, uint32_t reference, uint32_t typeDefinition,
                      uint32_t dataType, int32_t valueRank) -> Node& {
    Node node = make(id, NodeClass::Variable, name);
    node.dataType = Ns0(dataType);
    node.valueRank = valueRank;
    Node& inserted = Insert(std::move(node));
    Link(Ns0(parent), Ns0(reference), Ns0(id));
    Link(Ns0(id), Ns0(Ids::HasTypeDefinition), Ns0(typeDefinition));
    return nodes_.at(Ns0(id));
    (void)inserted;
  };
  variable(Ids::ServerArray, "ServerArray", Ids::Server, Ids::HasProperty, Ids::PropertyType, Ids::String, 1).value =
      StringArrayVariant({applicationUri});
  // The position in this array is the namespace index: 0 is the OPC UA namespace and 1 the
  // application's own, the one in which Add numbers new nodes.
  variable(Ids::NamespaceArray, "NamespaceArray", Ids::Server, Ids::HasProperty, Ids::PropertyType, Ids::String, 1)
      .value = StringArrayVariant({"http://opcfoundation.org/UA/", applicationUri});
  // Taken once and used both in the ServerStatus structure and in the StartTime variable, so the
  // two agree.
  const int64_t startTime = NowDateTime();
  // A function instead of a stored value, since the structure contains the current time and must
  // be encoded anew at each read. It captures copies because it outlives the constructor.
  variable(Ids::ServerStatus, "ServerStatus", Ids::Server, Ids::HasComponent, Ids::ServerStatusType,
           Ids::ServerStatusDataType, -1)
      .dynamicValue = [startTime, applicationUri] {
    Writer body;
    body.Int64(startTime);
    body.Int64(NowDateTime());
    body.Int32(0);  // running
    body.String(applicationUri);
    // The structure has no field names on the wire, so fields without content still need their
    // place; leaving one out would shift those behind it.
    body.String("");
    body.String("");
    body.String("");
    body.String("");
    body.Int64(startTime);
    body.UInt32(0);
    body.LocalizedText({});
    Writer variant;
    // A structure travels in a variant as an extension object: the type byte, the encoding id and
    // then the body with its length.
    variant.Byte(static_cast<uint8_t>(BuiltinType::ExtensionObject));
    variant.ExtensionObject(Type::ServerStatusDataType, body.Bytes());
    return variant.Take();
  };
  variable(Ids::ServerStatusStartTime, "StartTime", Ids::ServerStatus, Ids::HasComponent, Ids::BaseDataVariableType,
           Ids::UtcTime, -1)
      .value = DateTimeVariant(startTime);
  variable(Ids::ServerStatusCurrentTime, "CurrentTime", Ids::ServerStatus, Ids::HasComponent, Ids::BaseDataVariableType,
           Ids::UtcTime, -1)
      .dynamicValue = [] { return DateTimeVariant(NowDateTime()); };
  // The state is an enumeration and is sent as Int32. It has to match the state written into the
  // ServerStatus body.
  variable(Ids::ServerStatusState, "State", Ids::ServerStatus, Ids::HasComponent, Ids::BaseDataVariableType,
           Ids::ServerState, -1)
      .value = Int32Variant(0);
}

// Tests everything that can fail before it changes anything, so an empty result leaves the address
// space as it was. Reasons are an unknown parent, a reference type that is none, an unknown type
// definition and an id already taken.
std::optional<NodeId> AddressSpace::Add(Node node, const NodeId& parent, const NodeId& referenceType,
                                        const NodeId& typeDefinition) {
  if (!nodes_.count(parent)) return std::nullopt;
  const Node* reference = Find(referenceType);
  if (!reference || reference->nodeClass != NodeClass::ReferenceType) return std::nullopt;
  if (!typeDefinition.IsNull() && !nodes_.count(typeDefinition)) return std::nullopt;
  if (node.id.IsNull()) {
    while (nodes_.count(NodeId::Numeric(1, nextNumeric_))) ++nextNumeric_;
    // Numbers are given out in namespace 1. The loop above steps over those a caller has already
    // used for a node of its own.
    node.id = NodeId::Numeric(1, nextNumeric_++);
  } else if (nodes_.count(node.id)) {
    return std::nullopt;
  }
  // References brought along by the caller would lack their other half, so they are dropped and
  // made anew with Link.
  node.references.clear();
  const NodeId id = node.id;
  Insert(std::move(node));
  Link(parent, referenceType, id);
  if (!typeDefinition.IsNull()) Link(id, Ns0(Ids::HasTypeDefinition), typeDefinition);
  return id;
}

// Removes one node and the references to it. Its children stay, and may then no longer be
// reachable from the root.
bool AddressSpace::Delete(const NodeId& id) {
  const auto found = nodes_.find(id);
  if (found == nodes_.end()) return false;
  std::set<NodeId> others;
  // Link stored both directions, so the node's own references name every neighbour that points
  // back. The set visits a neighbour once even when several references lead to it.
  for (const Reference& reference : found->second.references) others.insert(reference.target);
  nodes_.erase(found);
  for (const NodeId& other : others) {
    auto node = nodes_.find(other);
    // A reference of the node to itself leads to the entry that was just erased.
    if (node == nodes_.end()) continue;
    auto& references = node->second.references;
    references.erase(std::remove_if(references.begin(), references.end(),
                                    [&](const Reference& reference) { return reference.target == id; }),
                     references.end());
  }
  return true;
}

// Sets the value from the server's side; a client's write request does not come here. `value` must
// be a complete encoded variant, since ReadAttribute copies it out as it is.
uint32_t AddressSpace::WriteValue(const NodeId& id, std::vector<uint8_t> value, int64_t sourceTimestamp) {
  const auto found = nodes_.find(id);
  if (found == nodes_.end()) return Status::BadNodeIdUnknown;
  if (found->second.nodeClass != NodeClass::Variable) return 0x80740000u;  // Bad_TypeMismatch
  found->second.value = std::move(value);
  // ReadAttribute prefers the function over the stored value, so the new value would stay hidden
  // if this were kept.
  found->second.dynamicValue = nullptr;
  found->second.sourceTimestamp = sourceTimestamp;
  return Status::Good;
}

const Node* AddressSpace::Find(const NodeId& id) const {
  const auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

// Climbs the inverse HasSubtype references from `type` and counts a type as a subtype of itself.
// HasProperty passes Aggregates and HasChild and matches HierarchicalReferences in the fourth
// round.
bool AddressSpace::IsSubtype(const NodeId& type, const NodeId& base) const {
  NodeId current = type;
  // The bound ends the walk should the subtype references form a circle.
  for (int depth = 0; depth < 16; ++depth) {
    if (current == base) return true;
    const Node* node = Find(current);
    if (!node) return false;
    const auto super = std::find_if(node->references.begin(), node->references.end(),
                                    [](const Reference& r) { return !r.forward && r.type == Ns0(Ids::HasSubtype); });
    if (super == node->references.end()) return false;
    current = super->target;
  }
  return false;
}

// Appends exactly one data value to `out`, so the results of a read stay in step with the
// requested items. An unknown node or an attribute that its class lacks gives a data value with
// just a status.
void AddressSpace::ReadAttribute(Writer& out, const NodeId& id, uint32_t attribute, bool sourceTimestamp,
                                 bool serverTimestamp, int64_t now) const {
  auto status = [&](uint32_t code) {
    // The first byte of a data value says which parts follow: 0x02 stands for a status alone, and
    // 0x01 below for a value alone.
    out.Byte(0x02);
    out.UInt32(code);
  };
  const Node* node = Find(id);
  if (!node) return status(Status::BadNodeIdUnknown);
  auto value = [&](const std::vector<uint8_t>& variant) {
    out.Byte(0x01);
    out.Raw(variant);
  };
  auto scalar = [&](BuiltinType type, const std::function<void(Writer&)>& body) {
    value(Variant(static_cast<uint8_t>(type), body));
  };
  const bool isVariable = node->nodeClass == NodeClass::Variable;
  const bool hasValue = isVariable || node->nodeClass == NodeClass::VariableType;
  const bool isType = node->nodeClass == NodeClass::ObjectType || node->nodeClass == NodeClass::VariableType ||
                      node->nodeClass == NodeClass::ReferenceType || node->nodeClass == NodeClass::DataType;
  switch (attribute) {
    case Attribute::NodeId:
      return scalar(BuiltinType::NodeId, [&](Writer& w) { w.NodeId(node->id); });
    case Attribute::NodeClass:
      return scalar(BuiltinType::Int32, [&](Writer& w) { w.Int32(static_cast<int32_t>(node->nodeClass)); });
    case Attribute::BrowseName:
      return scalar(BuiltinType::QualifiedName, [&](Writer& w) { w.QualifiedName(node->browseName); });
    case Attribute::DisplayName:
      return scalar(BuiltinType::LocalizedText, [&](Writer& w) { w.LocalizedText(node->displayName); });
    case Attribute::Description:
      return scalar(BuiltinType::LocalizedText, [&](Writer& w) { w.LocalizedText(node->description); });
    case Attribute::WriteMask:
    case Attribute::UserWriteMask:
      return scalar(BuiltinType::UInt32, [&](Writer& w) { w.UInt32(node->writeMask); });
    case Attribute::IsAbstract:
      // Leaving the switch, here and in the cases below, leads to BadAttributeIdInvalid at the
      // end: the attribute exists, but not for this node class.
      if (!isType) break;
      return scalar(BuiltinType::Boolean, [&](Writer& w) { w.Boolean(node->isAbstract); });
    case Attribute::Symmetric:
      if (node->nodeClass != NodeClass::ReferenceType) break;
      return scalar(BuiltinType::Boolean, [&](Writer& w) { w.Boolean(node->symmetric); });
    case Attribute::InverseName:
      if (node->nodeClass != NodeClass::ReferenceType) break;
      return scalar(BuiltinType::LocalizedText, [&](Writer& w) { w.LocalizedText(node->inverseName); });
    case Attribute::EventNotifier:
      if (node->nodeClass != NodeClass::Object) break;
      return scalar(BuiltinType::Byte, [&](Writer& w) { w.Byte(node->eventNotifier); });
    case Attribute::Value: {
      if (!hasValue) break;
      const std::vector<uint8_t> variant = node->dynamicValue ? node->dynamicValue() : node->value;
      // A variable without a value gets no value bit, and Raw then adds nothing. Setting the bit
      // would make the client look for a variant that is not there.
      uint8_t mask = variant.empty() ? 0 : 0x01;
      // A source timestamp of 0 means that none is known, so it is left out even when the client
      // asks for it.
      const bool source = sourceTimestamp && node->sourceTimestamp != 0;
      if (source) mask |= 0x04;
      if (serverTimestamp) mask |= 0x08;
      out.Byte(mask);
      out.Raw(variant);
      // The order is fixed: value, source timestamp, server timestamp. With all three present the
      // mask is 0x01 | 0x04 | 0x08 = 0x0D.
      if (source) out.Int64(node->sourceTimestamp);
      if (serverTimestamp) out.Int64(now);
      return;
    }
    case Attribute::DataType:
      if (!hasValue) break;
      return scalar(BuiltinType::NodeId, [&](Writer& w) { w.NodeId(node->dataType); });
    case Attribute::ValueRank:
      if (!hasValue) break;
      return scalar(BuiltinType::Int32, [&](Writer& w) { w.Int32(node->valueRank); });
    case Attribute::ArrayDimensions:
      if (!hasValue) break;
      return value(Variant(static_cast<uint8_t>(BuiltinType::UInt32) | 0x80, [&](Writer& w) {
        // One-dimensional arrays report a single dimension of 0, which means that its length is
        // not fixed. Other ranks give an empty array.
        if (node->valueRank == 1) {
          w.Int32(1);
          w.UInt32(0);
        } else {
          w.Int32(0);
        }
      }));
    case Attribute::AccessLevel:
    case Attribute::UserAccessLevel:
      if (!isVariable) break;
      return scalar(BuiltinType::Byte, [&](Writer& w) { w.Byte(node->accessLevel); });
    case Attribute::MinimumSamplingInterval:
      if (!isVariable) break;
      return scalar(BuiltinType::Double, [&](Writer& w) { w.Double(0.0); });
    case Attribute::Historizing:
      if (!isVariable) break;
      return scalar(BuiltinType::Boolean, [&](Writer& w) { w.Boolean(false); });
    default:
      break;
  }
  status(Status::BadAttributeIdInvalid);
}

// ---- sessions ----

struct ServerCore::Session {
  NodeId sessionId;
  // The key in Sessions::byToken. Clients send it in each request header, while sessionId is just
  // reported to them.
  NodeId authenticationToken;
  // Requests from another channel are refused; ActivateSession can move the session to a new one.
  uint32_t channelId = 0;
  bool activated = false;
  double timeoutMs = 0;
  int64_t lastUseMs = 0;
  // Continuation points: the encoded reference descriptions not yet sent, oldest first.
  std::deque<std::pair<std::vector<uint8_t>, std::vector<std::vector<uint8_t>>>> continuations;
};

struct ServerCore::Sessions {
  std::map<NodeId, Session> byToken;
  uint32_t nextSessionNumber = 1;
};

// `nodes_` reads the URI from the member, as the parameter has been moved from by then.
// `description_` therefore has to be declared before `nodes_` in the class.
ServerCore::ServerCore(ServerDescription description, ServerLimits limits)
    : description_(std::move(description)),
      limits_(limits),
      nodes_(description_.applicationUri),
      sessions_(std::make_unique<Sessions>()),
      startTime_(NowDateTime()) {}

// Defined here, where Sessions is complete, because the unique_ptr has to delete it. The same
// holds for the destructor of Channel and its Chunks.
ServerCore::~ServerCore() = default;

// Called by the server's loop and before each request, so a late client cannot revive its session.
// With a timeout of 60000 and a last use at 1000, the session lasts through 61000 and is gone at
// 61001.
void ServerCore::ExpireSessions(int64_t nowMs) {
  for (auto it = sessions_->byToken.begin(); it != sessions_->byToken.end();) {
    if (nowMs - it->second.lastUseMs > static_cast<int64_t>(it->second.timeoutMs)) {
      // `erase` gives the next entry; advancing the erased iterator would be invalid.
      it = sessions_->byToken.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t ServerCore::SessionCount() const { return sessions_->byToken.size(); }

// ---- one connection ----

struct Channel::Chunks {
  // Meaningful only while `count` is above 0, that is, between the first chunk of a request and
  // its last.
  uint32_t requestId = 0;
  std::vector<uint8_t> body;
  uint32_t count = 0;
};

Channel::Channel(ServerCore& core, int64_t nowMs)
    : core_(core), openedAtMs_(nowMs), chunks_(std::make_unique<Chunks>()) {}

Channel::~Channel() = default;

// Leaves the queue empty, so bytes are handed out once. The caller must send them all, in order.
std::vector<uint8_t> Channel::TakeOutput() { return std::exchange(output_, {}); }

// Enforces two deadlines that no incoming data would trigger: for the Hello from the time of
// connecting, and for an activated session from the Hello on. A channel with a session is not
// timed here.
void Channel::Tick(int64_t nowMs) {
  if (closed_) return;
  if (!helloDone_ && nowMs - openedAtMs_ > core_.Limits().helloTimeoutMs) {
    Fail(Status::BadTimeout, "no Hello in time");
  } else if (helloDone_ && !sessionOpened_ && nowMs - helloAtMs_ > core_.Limits().sessionTimeoutMs) {
    // Past its Hello a connection holds a place as any other: it gets one span to open its
    // secure channel and session, as before its Hello.
    Fail(Status::BadTimeout, "no session in time");
  }
}

// Queues the error message and marks the channel closed; whoever owns the socket sends the output
// first and then closes. A later failure is ignored, so the peer sees the first cause.
void Channel::Fail(uint32_t status, const std::string& reason) {
  if (closed_) return;
  const std::vector<uint8_t> error = ErrorMessage(status, reason);
  output_.insert(output_.end(), error.begin(), error.end());
  closed_ = true;
  input_.clear();
}

// Takes bytes as TCP delivers them: a call may bring part of a message or several at once.
// Complete ones are handled in order, and the rest waits in input_.
void Channel::Receive(const uint8_t* data, std::size_t size, int64_t nowMs) {
  if (closed_) return;
  input_.insert(input_.end(), data, data + size);
  try {
    while (!closed_ && input_.size() >= kMessageHeaderSize) {
      const MessageHeader header = ReadMessageHeader(input_.data());
      // Checked as soon as the header is there and not when the message is complete, so a false
      // size cannot make input_ grow while waiting for it.
      const uint32_t limit = helloDone_ ? receiveBufferSize_ : kMinBufferSize;
      if (header.size > limit) throw DecodeError("chunk larger than the receive buffer", Status::BadTcpMessageTooLarge);
      if (input_.size() < header.size) break;
      // The reader points into input_ and sees exactly one message, so a handler cannot read into
      // the next. The message may be erased only after the handler returns.
      Reader reader(input_.data() + kMessageHeaderSize, header.size - kMessageHeaderSize, core_.Limits().maxOperations);
      HandleMessage(header, reader, nowMs);
      // A channel closed by the handler has already emptied input_, and erasing header.size bytes
      // from it would run past its end.
      if (!closed_) input_.erase(input_.begin(), input_.begin() + header.size);
    }
  } catch (const DecodeError& error) {
    Fail(error.Status(), error.what());
  } catch (const std::exception& error) {
    // Anything else that is thrown, such as a failed allocation, ends just this connection and
    // does not reach the server's loop.
    Fail(Status::BadInternalError, error.what());
  }
}

// Enforces the order of the protocol: a Hello first, then OPN, and MSG or CLO only once a channel
// exists. A second Hello, or a message type that servers send, falls through to the last line.
void Channel::HandleMessage(const MessageHeader& header, Reader& reader, int64_t nowMs) {
  if (!helloDone_) {
    if (header.type != "HEL") throw DecodeError("expected Hello", Status::BadTcpMessageTypeInvalid);
    if (header.chunkType != 'F') throw DecodeError("Hello in chunks", Status::BadTcpMessageTypeInvalid);
    return HandleHello(reader, nowMs);
  }
  if (header.type == "OPN") {
    if (header.chunkType != 'F') throw DecodeError("OpenSecureChannel in chunks", Status::BadTcpMessageTypeInvalid);
    return HandleOpen(reader, nowMs);
  }
  if (header.type == "MSG" || header.type == "CLO") {
    if (channelId_ == 0) throw DecodeError("no secure channel", Status::BadTcpSecureChannelUnknown);
    return HandleSymmetric(header, reader, nowMs);
  }
  throw DecodeError("unexpected message " + header.type, Status::BadTcpMessageTypeInvalid);
}

void Channel::HandleHello(Reader& reader, int64_t nowMs) {
  const Hello hello = ReadHello(reader);
  // The lower bound leaves room for chunk headers: SendResponse subtracts 24 bytes from the send
  // size and divides by the result.
  if (hello.receiveBufferSize < kMinBufferSize || hello.sendBufferSize < kMinBufferSize) {
    throw DecodeError("buffers below 8192 bytes", Status::BadTcpNotEnoughResources);
  }
  const ServerLimits& limits = core_.Limits();
  // The directions cross: what the client can receive limits what is sent here, and the reverse
  // below. With a server limit of 65536, a client that receives 8192 and sends 100000 gets chunks
  // of up to 8192 and may send up to 65536.
  sendBufferSize_ = std::min<uint32_t>(hello.receiveBufferSize, limits.receiveBufferSize);
  // Both limits of the client count as absent when they are 0; SendResponse tests for that.
  peerMaxMessageSize_ = hello.maxMessageSize;
  peerMaxChunkCount_ = hello.maxChunkCount;
  // Kept for CreateSession, which falls back to it when the request names no URL.
  helloUrl_ = hello.endpointUrl;
  receiveBufferSize_ = std::min(hello.sendBufferSize, limits.receiveBufferSize);
  const std::vector<uint8_t> ack =
      AcknowledgeMessage(receiveBufferSize_, sendBufferSize_, limits.maxMessageSize, limits.maxChunkCount);
  output_.insert(output_.end(), ack.begin(), ack.end());
  helloDone_ = true;
  helloAtMs_ = nowMs;
}

// Guards against lost, repeated or reordered chunks. OPN and MSG share one count, and the first
// number may be any. After 51 only 52 will do; after 4294967000 the client may go on with
// 4294967001 or start again below 1024.
void Channel::CheckSequence(uint32_t sequenceNumber) {
  if (lastSequenceNumber_) {
    const uint32_t expected = *lastSequenceNumber_ + 1;
    // Numbers wrap below 1024 after passing 4294966271.
    const bool wrapped = *lastSequenceNumber_ >= 4294966271u && sequenceNumber < 1024;
    if (sequenceNumber != expected && !wrapped) {
      throw DecodeError("sequence number out of order", Status::BadSecurityChecksFailed);
    }
  }
  lastSequenceNumber_ = sequenceNumber;
}

// Issues or renews the secure channel. With policy None the certificate and thumbprint are read
// just to get past them. Checks come before the ids change, and the response is written by hand
// because OPN has a longer header than MSG.
void Channel::HandleOpen(Reader& reader, int64_t nowMs) {
  const uint32_t channelId = reader.UInt32();
  const std::string policy = reader.String();
  reader.ByteString();  // sender certificate
  reader.ByteString();  // receiver thumbprint
  if (policy != kSecurityPolicyNone)
    throw DecodeError("security policy not offered", Status::BadSecurityPolicyRejected);
  // On the first request the channel has no id yet, so whatever number the client sends is
  // accepted; a renewal must name the channel it renews.
  if (channelId_ != 0 && channelId != channelId_) {
    throw DecodeError("another secure channel", Status::BadSecureChannelIdInvalid);
  }
  CheckSequence(reader.UInt32());
  const uint32_t requestId = reader.UInt32();
  const NodeId type = reader.NodeId();
  if (type != Ns0(Type::OpenSecureChannelRequest)) {
    throw DecodeError("OPN without OpenSecureChannel", Status::BadTcpMessageTypeInvalid);
  }
  const RequestHeader header = ReadRequestHeader(reader);
  reader.UInt32();  // client protocol version
  const uint32_t requestType = reader.UInt32();
  const uint32_t securityMode = reader.UInt32();
  reader.ByteString();  // client nonce
  const uint32_t lifetime = reader.UInt32();
  if (securityMode != 1) throw DecodeError("security mode not offered", Status::BadSecurityModeRejected);
  // 0 asks for a new channel and 1 renews the present one. A connection carries one channel, so a
  // second issue is refused.
  if (requestType == 0) {
    if (channelId_ != 0) throw DecodeError("secure channel issued twice", Status::BadSecureChannelIdInvalid);
    channelId_ = core_.nextChannelId_++;
    // After the counter wraps, 0 is skipped, as a channelId_ of 0 means that no channel is open.
    if (core_.nextChannelId_ == 0) core_.nextChannelId_ = 1;
  } else if (requestType != 1 || channelId_ == 0) {
    throw DecodeError("renewal without a channel", Status::BadSecureChannelIdInvalid);
  }
  // The client may have sent requests under the old token before it learns of the new one. After
  // renewing from 4 to 5 both are accepted, but 3 no longer is.
  previousTokenId_ = tokenId_;
  ++tokenId_;
  (void)nowMs;
  Writer body;
  body.NodeId(Ns0(Type::OpenSecureChannelResponse));
  WriteResponseHeader(body, header.requestHandle, Status::Good);
  body.UInt32(0);  // server protocol version
  body.UInt32(channelId_);
  body.UInt32(tokenId_);
  body.Int64(NowDateTime());
  // The client's wish is kept within 10 seconds and the configured maximum. std::clamp requires
  // that maximum to be at least 10000.
  body.UInt32(std::clamp<uint32_t>(lifetime, 10000, core_.Limits().maxTokenLifetimeMs));
  body.ByteString({});  // no nonce without security
  Writer message;
  for (char c : std::string("OPNF")) message.Byte(static_cast<uint8_t>(c));
  // Holds the place of the size, which is known only at the end; PatchUInt32 fills it in at offset
  // 4, right after "OPNF".
  message.UInt32(0);
  message.UInt32(channelId_);
  message.String(kSecurityPolicyNone);
  // A length of -1 is a null byte string: there is neither a sender certificate nor a thumbprint.
  message.Int32(-1);
  message.Int32(-1);
  message.UInt32(++sendSequenceNumber_);
  message.UInt32(requestId);
  message.Raw(body.Bytes());
  message.PatchUInt32(4, static_cast<uint32_t>(message.Size()));
  output_.insert(output_.end(), message.Bytes().begin(), message.Bytes().end());
}

// Handles one MSG or CLO chunk: checks channel, token and sequence, then adds the chunk to the
// request being collected. The final chunk hands the whole body to HandleRequest.
void Channel::HandleSymmetric(const MessageHeader& header, Reader& reader, int64_t nowMs) {
  const uint32_t channelId = reader.UInt32();
  const uint32_t tokenId = reader.UInt32();
  if (channelId != channelId_) throw DecodeError("another secure channel", Status::BadTcpSecureChannelUnknown);
  if (tokenId != tokenId_ && tokenId != previousTokenId_) {
    throw DecodeError("unknown security token", Status::BadSecureChannelIdInvalid);
  }
  // Checked before the chunk type is looked at, since closing and aborting chunks use up a number
  // too.
  CheckSequence(reader.UInt32());
  const uint32_t requestId = reader.UInt32();
  if (header.type == "CLO") {
    // A CLO gets no answer. The caller's Flush finds no output and a closed channel, and closes
    // the socket.
    closed_ = true;
    input_.clear();
    return;
  }
  Chunks& chunks = *chunks_;
  // The client gives the request up, so the pieces collected so far are dropped and the next chunk
  // starts a new one.
  if (header.chunkType == 'A') {
    chunks = Chunks();
    return;
  }
  if (chunks.count > 0 && chunks.requestId != requestId) {
    throw DecodeError("chunks of two requests interleaved", Status::BadTcpMessageTypeInvalid);
  }
  const ServerLimits& limits = core_.Limits();
  // Tested before the bytes are copied. The count includes the present chunk, so exactly
  // maxChunkCount chunks pass.
  if (++chunks.count > limits.maxChunkCount || chunks.body.size() + reader.Left() > limits.maxMessageSize) {
    throw DecodeError("request larger than allowed", Status::BadTcpMessageTooLarge);
  }
  chunks.requestId = requestId;
  const std::size_t left = reader.Left();
  const std::size_t at = chunks.body.size();
  chunks.body.resize(at + left);
  for (std::size_t i = 0; i < left; ++i) chunks.body[at + i] = reader.Byte();
  if (header.chunkType == 'C') return;
  // Moved out and reset before the request runs, so the next request starts with an empty
  // collection however this one ends.
  const std::vector<uint8_t> body = std::move(chunks.body);
  chunks = Chunks();
  HandleRequest(requestId, body, nowMs);
}

// Sends a response in as many chunks as the client's buffer demands. With a send buffer of 8192 a
// chunk holds 8168 bytes of body, so 20000 bytes go out as 8168, 8168 and 3664.
void Channel::SendResponse(uint32_t requestId, uint32_t typeId, const std::vector<uint8_t>& response,
                           uint32_t requestHandle) {
  Writer body;
  body.NodeId(Ns0(typeId));
  body.Raw(response);
  const uint32_t perChunk = sendBufferSize_ - kSymmetricOverhead;
  // Rounds up. The body holds at least the type id, so there is at least one chunk to carry the
  // final mark.
  std::size_t chunkCount = (body.Size() + perChunk - 1) / perChunk;
  const bool tooLarge = (peerMaxMessageSize_ != 0 && body.Size() > peerMaxMessageSize_) ||
                        (peerMaxChunkCount_ != 0 && chunkCount > peerMaxChunkCount_);
  // The client has set limits that this response breaks, so it gets a short fault under the same
  // request id and handle and does not wait in vain.
  if (tooLarge) {
    Writer fault;
    fault.NodeId(Ns0(Type::ServiceFault));
    WriteResponseHeader(fault, requestHandle, Status::BadResponseTooLarge);
    body = std::move(fault);
    chunkCount = 1;
  }
  const std::vector<uint8_t>& bytes = body.Bytes();
  for (std::size_t i = 0; i < chunkCount; ++i) {
    const std::size_t begin = i * perChunk;
    const std::size_t end = std::min(bytes.size(), begin + perChunk);
    Writer chunk;
    for (char c : std::string("MSG")) chunk.Byte(static_cast<uint8_t>(c));
    chunk.Byte(i + 1 == chunkCount ? 'F' : 'C');
    // Counts the 24 bytes of headers and this chunk's part of the body, not the whole response.
    chunk.UInt32(static_cast<uint32_t>(kSymmetricOverhead + end - begin));
    chunk.UInt32(channelId_);
    chunk.UInt32(tokenId_);
    // The number rises with each chunk and is shared with the OPN responses, while the request id
    // stays the same for all chunks of a response.
    chunk.UInt32(++sendSequenceNumber_);
    chunk.UInt32(requestId);
    output_.insert(output_.end(), chunk.Bytes().begin(), chunk.Bytes().end());
    output_.insert(output_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

namespace {

// The description with the endpoint URL a client named, when it names one of this transport.
ServerDescription AsNamedBy(ServerDescription d, const std::string& url) {
  // Looks for the prefix at position 0 only, so this tests how the URL begins. A client that
  // reached the server by another name or address gets that one back and can connect to it again.
  // `d` is a copy, so the shared description keeps its own URL.
  if (url.rfind("opc.tcp://", 0) == 0) d.endpointUrl = url;
  return d;
}

// Fields are told apart by position alone, so the unused ones are written as null strings.
void WriteApplicationDescription(Writer& w, const ServerDescription& d) {
  w.String(d.applicationUri);
  w.String(d.productUri);
  w.LocalizedText(d.applicationName);
  w.Int32(0);  // server
  w.NullString();
  w.NullString();
  w.StringArray({d.endpointUrl});
}

// Describes the single way to connect: no security and anonymous users. The list of identity
// policies has one entry, whose last three strings are null.
void WriteEndpoint(Writer& w, const ServerDescription& d) {
  w.String(d.endpointUrl);
  WriteApplicationDescription(w, d);
  w.Int32(-1);  // no certificate
  w.Int32(1);   // security mode None
  w.String(kSecurityPolicyNone);
  w.Int32(1);
  w.String(kAnonymousPolicy);
  w.Int32(0);  // anonymous
  w.NullString();
  w.NullString();
  w.NullString();
  w.String(kTransportProfile);
  w.Byte(0);
}

struct BrowseDescription {
  NodeId node;
  // 0 follows forward references, 1 inverse ones and 2 both; larger values are refused for the
  // item.
  uint32_t direction = 0;
  NodeId referenceType;
  bool includeSubtypes = false;
  // One bit per node class; 0 lets all classes through.
  uint32_t nodeClassMask = 0;
  // Selects the fields to fill in. Fields left out are still sent, with default values.
  uint32_t resultMask = 0;
};

}  // namespace

// Decodes one complete request, runs it and sends one response. Each case reads its fields in wire
// order, sets `responseType` and fills `out`. A ServiceRefusal is answered with a fault here; a
// DecodeError passes through to Receive and ends the connection.
void Channel::HandleRequest(uint32_t requestId, const std::vector<uint8_t>& request, int64_t nowMs) {
  const ServerLimits& limits = core_.Limits();
  // Arrays of up to 65536 elements decode, so a count above maxOperations but within this gets a
  // fault from operationCount. A longer one is a decoding error.
  Reader in(request, 65536);
  const NodeId type = in.NodeId();
  const RequestHeader header = ReadRequestHeader(in);
  auto& sessions = core_.sessions_->byToken;
  core_.ExpireSessions(nowMs);

  // Finds the session by the token of the request header. It must belong to this channel and be
  // activated; success counts as use and restarts its timeout. The reference stays valid until the
  // session is erased.
  auto requireSession = [&]() -> ServerCore::Session& {
    const auto found = sessions.find(header.authenticationToken);
    // A token from another channel gets the same answer as an unknown one, so the caller does not
    // learn that the session exists.
    if (found == sessions.end() || found->second.channelId != channelId_) {
      throw ServiceRefusal{Status::BadSessionIdInvalid};
    }
    if (!found->second.activated) throw ServiceRefusal{Status::BadSessionNotActivated};
    found->second.lastUseMs = nowMs;
    return found->second;
  };
  // Services that work on a list call this before they store or run its items.
  auto operationCount = [&](uint32_t count) {
    if (count == 0) throw ServiceRefusal{Status::BadNothingToDo};
    if (count > limits.maxOperations) throw ServiceRefusal{Status::BadTooManyOperations};
  };

  Writer out;
  uint32_t responseType = 0;
  try {
    if (type.namespaceIndex != 0 || type.kind != NodeId::Kind::Numeric) {
      throw ServiceRefusal{Status::BadServiceUnsupported};
    }
    switch (type.numeric) {
      case Type::CloseSecureChannelRequest:
        // The request normally comes in a CLO message, which HandleSymmetric ends itself. Sent as
        // a MSG it has the same effect, again without an answer.
        closed_ = true;
        input_.clear();
        return;
      case Type::FindServersRequest: {
        // Needs no session, like GetEndpoints below: clients ask for both before they log in.
        const std::string url = in.String();
        in.StringArray();
        in.StringArray();
        responseType = Type::FindServersResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.Int32(1);
        WriteApplicationDescription(out, AsNamedBy(core_.Description(), url));
        break;
      }
      case Type::GetEndpointsRequest: {
        const std::string url = in.String();
        in.StringArray();
        const std::vector<std::string> profiles = in.StringArray();
        // An empty list means that the client takes any transport. If it names others only, it
        // gets an empty list of endpoints and not an error.
        const bool offered =
            profiles.empty() || std::find(profiles.begin(), profiles.end(), kTransportProfile) != profiles.end();
        responseType = Type::GetEndpointsResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.Int32(offered ? 1 : 0);
        if (offered) WriteEndpoint(out, AsNamedBy(core_.Description(), url));
        break;
      }
      case Type::CreateSessionRequest: {
        // The first seven fields describe the client application. They are not used, but must be
        // read to reach the endpoint URL and the timeout.
        in.String();
        in.String();
        in.LocalizedText();
        in.Int32();
        in.String();
        in.String();
        in.StringArray();
        in.String();  // server URI
        const std::string url = in.String();
        in.String();  // session name
        in.ByteString();
        in.ByteString();
        const double requestedTimeout = in.Double();
        in.UInt32();
        // Expired sessions were removed at the start of this method, so they do not take up a
        // place.
        if (sessions.size() >= limits.maxSessions) throw ServiceRefusal{Status::BadTooManySessions};
        ServerCore::Session session;
        // The session id is a random Guid in namespace 1. The token is drawn separately, as the id
        // is not what admits a request.
        session.sessionId = NodeId::Numeric(1, 0);
        session.sessionId.kind = NodeId::Kind::Guid;
        const std::vector<uint8_t> guid = RandomBytes(16);
        std::copy(guid.begin(), guid.end(), session.sessionId.guid.begin());
        session.sessionId.numeric = 0;
        const std::vector<uint8_t> token = RandomBytes(32);
        session.authenticationToken = NodeId{0, NodeId::Kind::Opaque, 0, std::string(token.begin(), token.end()), {}};
        session.channelId = channelId_;
        // NaN needs its own branch: std::clamp would pass it through, and ExpireSessions could not
        // convert it to a whole number.
        session.timeoutMs = std::isnan(requestedTimeout)
                                ? limits.minSessionTimeoutMs
                                : std::clamp(requestedTimeout, limits.minSessionTimeoutMs, limits.maxSessionTimeoutMs);
        session.lastUseMs = nowMs;
        responseType = Type::CreateSessionResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.NodeId(session.sessionId);
        out.NodeId(session.authenticationToken);
        out.Double(session.timeoutMs);
        out.ByteString(RandomBytes(32));
        out.Int32(-1);  // no certificate
        out.Int32(1);
        // Repeats the endpoint so that the client can compare it with what it was told before,
        // under the URL it used here or in its Hello.
        WriteEndpoint(out, AsNamedBy(core_.Description(), url.empty() ? helloUrl_ : url));
        out.Int32(0);  // no software certificates
        out.NullString();
        out.Int32(-1);
        out.UInt32(limits.maxMessageSize);
        // Stored but not yet activated: until ActivateSession succeeds, requireSession refuses it,
        // though it already counts towards maxSessions.
        sessions.emplace(session.authenticationToken, std::move(session));
        break;
      }
      case Type::ActivateSessionRequest: {
        in.String();
        in.ByteString();
        const uint32_t certificates = in.ArrayLength();
        for (uint32_t i = 0; i < certificates; ++i) {
          in.ByteString();
          in.ByteString();
        }
        in.StringArray();
        std::vector<uint8_t> identity;
        const NodeId identityType = in.ExtensionObject(identity);
        in.String();
        in.ByteString();
        // Does not use requireSession, which would demand an active session on this same channel.
        // A client that lost its connection can activate its session again from a new channel.
        const auto found = sessions.find(header.authenticationToken);
        if (found == sessions.end()) throw ServiceRefusal{Status::BadSessionIdInvalid};
        // No token at all counts as anonymous. A given one must be of the anonymous type and name
        // the offered policy or none.
        if (!identityType.IsNull()) {
          if (identityType != Ns0(Type::AnonymousIdentityToken)) throw ServiceRefusal{Status::BadIdentityTokenRejected};
          Reader token(identity);
          const std::string policy = token.String();
          if (!policy.empty() && policy != kAnonymousPolicy) throw ServiceRefusal{Status::BadIdentityTokenInvalid};
        }
        // From here on the channel that held the session before is refused with
        // BadSessionIdInvalid.
        found->second.channelId = channelId_;
        found->second.activated = true;
        found->second.lastUseMs = nowMs;
        // Ends the deadline in Tick, and makes the server prefer other connections when it has to
        // close one for a newcomer.
        sessionOpened_ = true;
        responseType = Type::ActivateSessionResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.ByteString(RandomBytes(32));
        out.Int32(0);
        out.Int32(0);
        break;
      }
      case Type::CloseSessionRequest: {
        in.Boolean();
        const auto found = sessions.find(header.authenticationToken);
        // Checks the channel but not the activation, so a session that was created and never
        // activated can be closed too.
        if (found == sessions.end() || found->second.channelId != channelId_) {
          throw ServiceRefusal{Status::BadSessionIdInvalid};
        }
        sessions.erase(found);
        responseType = Type::CloseSessionResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        break;
      }
      case Type::BrowseRequest: {
        ServerCore::Session& session = requireSession();
        const NodeId view = in.NodeId();
        // The view's timestamp and version. They are read past, as no view but the null one is
        // accepted below.
        in.Int64();
        in.UInt32();
        const uint32_t requestedMax = in.UInt32();
        const uint32_t count = in.ArrayLength();
        operationCount(count);
        std::vector<BrowseDescription> descriptions(count);
        for (BrowseDescription& d : descriptions) {
          d.node = in.NodeId();
          d.direction = in.UInt32();
          d.referenceType = in.NodeId();
          d.includeSubtypes = in.Boolean();
          d.nodeClassMask = in.UInt32();
          d.resultMask = in.UInt32();
        }
        if (!view.IsNull()) throw ServiceRefusal{Status::BadViewIdUnknown};
        // A request of 0 leaves the size to the server. A larger wish is cut to the server's
        // limit, and the rest comes through BrowseNext.
        const uint32_t max =
            requestedMax == 0 ? limits.maxReferencesPerResult : std::min(requestedMax, limits.maxReferencesPerResult);
        responseType = Type::BrowseResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.Int32(static_cast<int32_t>(count));
        const AddressSpace& nodes = core_.Nodes();
        for (const BrowseDescription& d : descriptions) {
          const Node* node = nodes.Find(d.node);
          // Each item carries its own status, so one bad node does not spoil the others. The loop
          // must write one result per item to match the count sent above.
          uint32_t status = Status::Good;
          if (!node)
            status = Status::BadNodeIdUnknown;
          else if (d.direction > 2)
            status = Status::BadBrowseDirectionInvalid;
          else if (!d.referenceType.IsNull()) {
            const Node* referenceType = nodes.Find(d.referenceType);
            if (!referenceType || referenceType->nodeClass != NodeClass::ReferenceType) {
              status = Status::BadReferenceTypeIdInvalid;
            }
          }
          std::vector<std::vector<uint8_t>> found;
          if (status == Status::Good) {
            for (const Reference& r : node->references) {
              if (d.direction == 0 && !r.forward) continue;
              if (d.direction == 1 && r.forward) continue;
              // A null reference type lets all references through. Otherwise the type must match
              // exactly or, if the client allows it, be a subtype: asking for
              // HierarchicalReferences also finds Organizes.
              if (!d.referenceType.IsNull() && r.type != d.referenceType &&
                  !(d.includeSubtypes && nodes.IsSubtype(r.type, d.referenceType))) {
                continue;
              }
              const Node* target = nodes.Find(r.target);
              if (!target) continue;
              if (d.nodeClassMask != 0 && !(d.nodeClassMask & static_cast<uint32_t>(target->nodeClass))) continue;
              Writer ref;
              ref.NodeId(d.resultMask & 0x01 ? r.type : NodeId());
              ref.Boolean(d.resultMask & 0x02 ? r.forward : false);
              ref.ExpandedNodeId(target->id);
              ref.QualifiedName(d.resultMask & 0x08 ? target->browseName : QualifiedName());
              ref.LocalizedText(d.resultMask & 0x10 ? target->displayName : LocalizedText());
              ref.Int32(d.resultMask & 0x04 ? static_cast<int32_t>(target->nodeClass) : 0);
              NodeId typeDefinition;
              if (d.resultMask & 0x20) {
                // The type of the target is not stored as a field; it is the target of its forward
                // HasTypeDefinition reference. Without one the id stays null.
                for (const Reference& t : target->references) {
                  if (t.forward && t.type == Ns0(Ids::HasTypeDefinition)) typeDefinition = t.target;
                }
              }
              ref.ExpandedNodeId(typeDefinition);
              found.push_back(ref.Take());
            }
          }
          std::vector<uint8_t> continuation;
          if (found.size() > max) {
            // Open continuation points are kept and the new browse is refused, with no references
            // at all rather than a list that is silently cut short.
            if (session.continuations.size() >= limits.maxContinuationPoints) {
              status = Status::BadNoContinuationPoints;
              found.clear();
            } else {
              // Ten bytes: eight random ones that identify the point and two for the page size,
              // low byte first. A page size of 1000 adds E8 03, and BrowseNext reads it from
              // there.
              continuation = RandomBytes(8);
              continuation.push_back(static_cast<uint8_t>(max));
              continuation.push_back(static_cast<uint8_t>(max >> 8));
              // Keeps the references already encoded, so later pages show the nodes as they were
              // at the time of the browse.
              session.continuations.emplace_back(continuation,
                                                 std::vector<std::vector<uint8_t>>(found.begin() + max, found.end()));
              found.resize(max);
            }
          }
          out.UInt32(status);
          out.ByteString(continuation);
          out.Int32(static_cast<int32_t>(found.size()));
          for (const auto& ref : found) out.Raw(ref);
        }
        out.Int32(0);
        break;
      }
      case Type::BrowseNextRequest: {
        ServerCore::Session& session = requireSession();
        const bool release = in.Boolean();
        const uint32_t count = in.ArrayLength();
        operationCount(count);
        std::vector<std::vector<uint8_t>> points(count);
        for (auto& point : points) point = in.ByteString();
        responseType = Type::BrowseNextResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.Int32(static_cast<int32_t>(count));
        for (const auto& point : points) {
          const auto found = std::find_if(session.continuations.begin(), session.continuations.end(),
                                          [&](const auto& entry) { return entry.first == point; });
          // An unknown point, or one of another session, fails for its own item only; the null
          // point and the empty list keep the result complete.
          if (found == session.continuations.end()) {
            out.UInt32(Status::BadContinuationPointInvalid);
            out.Int32(-1);
            out.Int32(0);
            continue;
          }
          std::vector<std::vector<uint8_t>> refs;
          std::vector<uint8_t> next;
          // A release hands out nothing. `next` stays empty, and the entry is erased below.
          if (!release) {
            // These bytes exist, as the point was found equal to a stored one of ten bytes. With
            // 2500 references and a page of 1000, Browse gives 1000, the first call here 1000 and
            // the second 500 with an empty point.
            const std::size_t max = point[8] | (point[9] << 8);
            auto& rest = found->second;
            const std::size_t take = std::min(max, rest.size());
            refs.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
            rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
            // While something is left the client gets the same point back and can use it again.
            if (!rest.empty()) next = point;
          }
          if (next.empty()) session.continuations.erase(found);
          out.UInt32(Status::Good);
          out.ByteString(next);
          out.Int32(static_cast<int32_t>(refs.size()));
          for (const auto& ref : refs) out.Raw(ref);
        }
        out.Int32(0);
        break;
      }
      case Type::TranslateBrowsePathsRequest: {
        requireSession();
        struct Element {
          NodeId referenceType;
          bool inverse;
          bool includeSubtypes;
          QualifiedName name;
        };
        const uint32_t count = in.ArrayLength();
        operationCount(count);
        std::vector<std::pair<NodeId, std::vector<Element>>> paths(count);
        uint32_t elementsTotal = 0;
        for (auto& [start, elements] : paths) {
          start = in.NodeId();
          const uint32_t n = in.ArrayLength();
          elementsTotal += n;
          // The limit covers the elements of all paths together and is tested before the vector
          // grows.
          if (elementsTotal > limits.maxOperations) throw ServiceRefusal{Status::BadTooManyOperations};
          elements.resize(n);
          for (Element& e : elements) {
            e.referenceType = in.NodeId();
            e.inverse = in.Boolean();
            e.includeSubtypes = in.Boolean();
            e.name = in.QualifiedName();
          }
        }
        responseType = Type::TranslateBrowsePathsResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.Int32(static_cast<int32_t>(count));
        const AddressSpace& nodes = core_.Nodes();
        for (const auto& [start, elements] : paths) {
          if (!nodes.Find(start)) {
            out.UInt32(Status::BadNodeIdUnknown);
            out.Int32(0);
            continue;
          }
          if (elements.empty()) {
            out.UInt32(Status::BadNothingToDo);
            out.Int32(0);
            continue;
          }
          // Follows the path one element at a time, from all nodes reached so far. From Objects,
          // the names Server and ServerStatus lead from {Objects} over {Server} to {ServerStatus}.
          // The set joins ways that meet in one node.
          std::set<NodeId> current{start};
          for (const Element& e : elements) {
            std::set<NodeId> next;
            for (const NodeId& id : current) {
              // Find cannot fail here: the start was checked above, and targets enter `next` only
              // after they were found.
              for (const Reference& r : nodes.Find(id)->references) {
                // Equal values mean the wrong direction, as `forward` and `inverse` are opposites.
                if (r.forward == e.inverse) continue;
                if (!e.referenceType.IsNull() && r.type != e.referenceType &&
                    !(e.includeSubtypes && nodes.IsSubtype(r.type, e.referenceType))) {
                  continue;
                }
                const Node* target = nodes.Find(r.target);
                // Matches beyond maxOperations are dropped, which bounds the work for the next
                // element.
                if (target && target->browseName == e.name && next.size() < limits.maxOperations) {
                  next.insert(r.target);
                }
              }
            }
            current = std::move(next);
            if (current.empty()) break;
          }
          out.UInt32(current.empty() ? Status::BadNoMatch : Status::Good);
          out.Int32(static_cast<int32_t>(current.size()));
          for (const NodeId& id : current) {
            out.ExpandedNodeId(id);
            // The largest index says that no part of the path is left over: the target was reached
            // by following all of it.
            out.UInt32(0xFFFFFFFFu);
          }
        }
        out.Int32(0);
        break;
      }
      case Type::ReadRequest: {
        requireSession();
        const double maxAge = in.Double();
        const uint32_t timestamps = in.UInt32();
        const uint32_t count = in.ArrayLength();
        struct ReadValue {
          NodeId node;
          uint32_t attribute;
          bool range;
          bool encoding;
        };
        std::vector<ReadValue> reads(count);
        for (ReadValue& r : reads) {
          r.node = in.NodeId();
          r.attribute = in.UInt32();
          // Index ranges and data encodings are not supported. It is enough to remember that one
          // was asked for, so that the item can be refused below.
          r.range = !in.String().empty();
          r.encoding = !in.QualifiedName().name.empty();
        }
        if (maxAge < 0) throw ServiceRefusal{Status::BadMaxAgeInvalid};
        // 0 asks for source timestamps, 1 for server timestamps, 2 for both and 3 for none.
        if (timestamps > 3) throw ServiceRefusal{Status::BadTimestampsToReturnInvalid};
        operationCount(count);
        responseType = Type::ReadResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.Int32(static_cast<int32_t>(count));
        // Taken once, so all values of one response carry the same server timestamp.
        const int64_t now = NowDateTime();
        for (const ReadValue& r : reads) {
          if (r.range || r.encoding) {
            // A data value with a status alone takes the place of the refused item, so the results
            // still line up with the request.
            out.Byte(0x02);
            out.UInt32(r.range ? Status::BadIndexRangeInvalid : Status::BadDataEncodingUnsupported);
            continue;
          }
          core_.Nodes().ReadAttribute(out, r.node, r.attribute, timestamps == 0 || timestamps == 2,
                                      timestamps == 1 || timestamps == 2, now);
        }
        out.Int32(0);
        break;
      }
      case Type::WriteRequest: {
        requireSession();
        const uint32_t count = in.ArrayLength();
        operationCount(count);
        std::vector<NodeId> targets(count);
        for (NodeId& target : targets) {
          target = in.NodeId();
          in.UInt32();
          in.String();
          // The value is not used, but its length shows only by decoding it, and the next target
          // lies behind it. A malformed value ends the connection.
          in.SkipDataValue();
        }
        responseType = Type::WriteResponse;
        WriteResponseHeader(out, header.requestHandle, Status::Good);
        out.Int32(static_cast<int32_t>(count));
        // Everything published is read-only.
        for (const NodeId& target : targets) {
          // Tells a node that exists from one that does not, and still gives one result per item.
          out.UInt32(core_.Nodes().Find(target) ? Status::BadNotWritable : Status::BadNodeIdUnknown);
        }
        out.Int32(0);
        break;
      }
      default:
        throw ServiceRefusal{Status::BadServiceUnsupported};
    }
  } catch (const ServiceRefusal& refusal) {
    // A fresh writer, because `out` may already hold part of a response. The fault keeps the
    // request's handle, and the connection stays open.
    Writer fault;
    WriteResponseHeader(fault, header.requestHandle, refusal.status);
    return SendResponse(requestId, Type::ServiceFault, fault.Bytes(), header.requestHandle);
  }
  SendResponse(requestId, responseType, out.Bytes(), header.requestHandle);
}

}  // namespace OpcUa
