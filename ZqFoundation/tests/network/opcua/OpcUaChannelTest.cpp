// One connection's protocol: the secure channel, sessions, the services on the address space,
// and the bounds that end a connection with an Error message.
#include "network/opcua/OpcUaTestClient.h"

#include <zqf/network/opcua/OpcUaServerCore.h>

#include <gtest/gtest.h>

namespace {

using OpcUa::NodeId;
using opcuatest::Bytes;
using opcuatest::Client;

// Each test gets its own core and thus its own address space and sessions. Passing limits replaces
// the defaults, which lets a test reach a bound with little data.
OpcUa::ServerCore MakeCore(OpcUa::ServerLimits limits = {}) {
  return OpcUa::ServerCore({"urn:test", "urn:test:product", {"en", "Test"}, "opc.tcp://host:4840"}, limits);
}

// Adds an object in Objects and a Double variable in it.
std::pair<NodeId, NodeId> AddProduct(OpcUa::AddressSpace& nodes) {
  OpcUa::Node object;
  object.nodeClass = OpcUa::NodeClass::Object;
  object.browseName = {1, "Array"};
  object.displayName = {"en-US", "Array"};
  // The arguments are the node, its parent, the reference from the parent and the type definition.
  // Add returns an empty result when it refuses, so the dereference relies on the Objects folder,
  // id 85, being there. The object goes first because the variable needs its id as parent.
  const NodeId objectId = *nodes.Add(object, NodeId::Numeric(0, 85), NodeId::Numeric(0, 35), NodeId::Numeric(0, 58));
  OpcUa::Node variable;
  variable.nodeClass = OpcUa::NodeClass::Variable;
  variable.browseName = {1, "Level"};
  variable.displayName = {"en-US", "Level"};
  variable.dataType = NodeId::Numeric(0, 11);
  variable.value = OpcUa::DoubleVariant(1.5);
  const NodeId variableId = *nodes.Add(variable, objectId, NodeId::Numeric(0, 35), NodeId::Numeric(0, 63));
  return {objectId, variableId};
}

TEST(OpcUaChannelTest, ServesASessionThatBrowsesAndReads) {
  auto core = MakeCore();
  const auto [objectId, variableId] = AddProduct(core.Nodes());
  // Plain copies, because a lambda cannot capture structured bindings before C++20, and the write
  // request below captures the variable's id.
  const NodeId object = objectId, variable = variableId;
  // Set through the address space, the server's own side, which may change a value that clients
  // may only read. The time is one second after the Unix epoch in 100 ns steps, so the read below
  // can tell it from the current time.
  ASSERT_EQ(core.Nodes().WriteValue(variable, OpcUa::DoubleVariant(2.5), 116444736010000000LL), OpcUa::Status::Good);
  Client client(core);
  client.Connect();
  EXPECT_EQ(core.SessionCount(), 1u);

  // Objects organizes Server and the product's object.
  const opcuatest::Response browsed = client.Call(527, opcuatest::BrowseBody(NodeId::Numeric(0, 85)));
  // A response has its own type id, 530 for request 527. A service fault would carry another, and
  // the body could not be read as below.
  ASSERT_EQ(browsed.type, 530u);
  OpcUa::Reader b(browsed.body);
  ASSERT_EQ(b.Int32(), 1);
  EXPECT_EQ(b.UInt32(), 0u);
  // The continuation point is not needed, but it has to be read to move on to the reference count.
  // The same holds for the other unused reads here.
  b.ByteString();
  const int32_t references = b.Int32();
  std::vector<std::string> names;
  // The fields come in a fixed order: reference type, direction, target, browse name, display
  // name, node class, type definition. A read left out or swapped would shift everything after it.
  for (int i = 0; i < references; ++i) {
    EXPECT_EQ(b.NodeId(), NodeId::Numeric(0, 35));
    EXPECT_TRUE(b.Boolean());
    const NodeId target = b.ExpandedNodeId();
    const OpcUa::QualifiedName name = b.QualifiedName();
    names.push_back(std::to_string(name.namespaceIndex) + ":" + name.name + "=" + b.LocalizedText().text);
    b.Int32();
    b.ExpandedNodeId();
    if (name.name == "Array") {
      EXPECT_EQ(target, object);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"0:Server=Server", "1:Array=Array"}));

  // The value with its source timestamp, and its data type.
  const opcuatest::Response read =
      client.Call(631, opcuatest::ReadBody({{variable, 13}, {variable, 14}, {variable, 17}, {object, 13}}));
  ASSERT_EQ(read.type, 634u);
  OpcUa::Reader r(read.body);
  ASSERT_EQ(r.Int32(), 4);
  // Each result starts with a mask of the parts present. Here 0x0D = 0x01 + 0x04 + 0x08 and the
  // status is left out because it is good; the failed entry has 0x02 and just its status.
  EXPECT_EQ(r.Byte(), 0x0D);  // value, source and server timestamps
  EXPECT_EQ(r.Byte(), 11);
  EXPECT_EQ(r.Double(), 2.5);
  EXPECT_EQ(r.Int64(), 116444736010000000LL);
  r.Int64();
  EXPECT_EQ(r.Byte(), 0x01);
  EXPECT_EQ(r.Byte(), 17);
  EXPECT_EQ(r.NodeId(), NodeId::Numeric(0, 11));
  EXPECT_EQ(r.Byte(), 0x01);
  EXPECT_EQ(r.Byte(), 3);
  EXPECT_EQ(r.Byte(), 1);  // access level: current read only
  EXPECT_EQ(r.Byte(), 0x02);
  EXPECT_EQ(r.UInt32(), OpcUa::Status::BadAttributeIdInvalid);

  // A write is refused and changes nothing.
  const opcuatest::Response written = client.Call(673, [&](OpcUa::Writer& w) {
    w.Int32(1);
    w.NodeId(variable);
    w.UInt32(13);
    w.NullString();
    w.Byte(0x01);
    w.Raw(OpcUa::DoubleVariant(9));
  });
  // The refusal belongs to the single item: the response is the normal one and the status sits in
  // its result list.
  ASSERT_EQ(written.type, 676u);
  OpcUa::Reader wr(written.body);
  EXPECT_EQ(wr.Int32(), 1);
  EXPECT_EQ(wr.UInt32(), OpcUa::Status::BadNotWritable);

  // Services it does not offer, and a second TranslateBrowsePaths to the variable.
  EXPECT_EQ(client.Call(787, [](OpcUa::Writer&) {}).status, OpcUa::Status::BadServiceUnsupported);
  // The path goes from Objects by browse name to "Array" and then "Level". The two flags say not
  // inverse and subtypes included. The second is needed, since the nodes are linked by reference
  // type 35 and the path asks for 33, its supertype.
  const opcuatest::Response translated = client.Call(554, [&](OpcUa::Writer& w) {
    w.Int32(1);
    w.NodeId(NodeId::Numeric(0, 85));
    w.Int32(2);
    for (const char* name : {"Array", "Level"}) {
      w.NodeId(NodeId::Numeric(0, 33));
      w.Boolean(false);
      w.Boolean(true);
      w.QualifiedName({1, name});
    }
  });
  OpcUa::Reader t(translated.body);
  EXPECT_EQ(t.Int32(), 1);
  EXPECT_EQ(t.UInt32(), OpcUa::Status::Good);
  EXPECT_EQ(t.Int32(), 1);
  EXPECT_EQ(t.ExpandedNodeId(), variable);

  EXPECT_EQ(client.Call(473, [](OpcUa::Writer& w) { w.Boolean(true); }).type, 476u);
  EXPECT_EQ(core.SessionCount(), 0u);
  // The client still sends the token of the closed session. The answer is a fault for this
  // request, and the connection stays open, as the next line checks.
  EXPECT_EQ(client.Call(631, opcuatest::ReadBody({{variable, 13}})).status, OpcUa::Status::BadSessionIdInvalid);
  EXPECT_FALSE(client.Channel().Closed());
}

TEST(OpcUaChannelTest, HandsOutReferencesPastTheRequestedMaximumThroughContinuationPoints) {
  auto core = MakeCore();
  // Five objects and the built-in Server make six references below Objects; with a maximum of 4
  // they come as 4 and then 2.
  for (int i = 0; i < 5; ++i) {
    OpcUa::Node object;
    object.browseName = {1, "O" + std::to_string(i)};
    core.Nodes().Add(object, NodeId::Numeric(0, 85), NodeId::Numeric(0, 35), {});
  }
  Client client(core);
  client.Connect();
  const opcuatest::Response first = client.Call(527, opcuatest::BrowseBody(NodeId::Numeric(0, 85), 4));
  OpcUa::Reader r(first.body);
  r.Int32();
  EXPECT_EQ(r.UInt32(), 0u);
  const Bytes point = r.ByteString();
  EXPECT_FALSE(point.empty());
  EXPECT_EQ(r.Int32(), 4);
  const opcuatest::Response next = client.Call(533, [&](OpcUa::Writer& w) {
    // False asks for the next references; true would release the continuation point without
    // returning any.
    w.Boolean(false);
    w.Int32(1);
    w.ByteString(point);
  });
  OpcUa::Reader n(next.body);
  EXPECT_EQ(n.Int32(), 1);
  EXPECT_EQ(n.UInt32(), 0u);
  // An empty continuation point says that nothing is left to fetch.
  EXPECT_TRUE(n.ByteString().empty());
  EXPECT_EQ(n.Int32(), 2);  // six references in all
  const opcuatest::Response again = client.Call(533, [&](OpcUa::Writer& w) {
    w.Boolean(false);
    w.Int32(1);
    w.ByteString(point);
  });
  OpcUa::Reader a(again.body);
  a.Int32();
  // A point is good for one use: the call above consumed it, so sending it again is refused for
  // this item.
  EXPECT_EQ(a.UInt32(), OpcUa::Status::BadContinuationPointInvalid);
}

TEST(OpcUaChannelTest, RefusesSessionsBeyondTheLimitAndRequestsBeforeActivation) {
  OpcUa::ServerLimits limits;
  limits.maxSessions = 1;
  auto core = MakeCore(limits);
  Client first(core);
  first.Connect();
  Client second(core);
  // Takes the steps one by one, because Connect would also create a session, and that is what has
  // to fail here.
  second.Send(opcuatest::Hello());
  second.OpenChannel();
  EXPECT_EQ(second.Call(461, Client::CreateSessionBody).status, OpcUa::Status::BadTooManySessions);
  // The first session's token does not work on another channel.
  second.SetToken(first.Token());
  EXPECT_EQ(second.Call(631, opcuatest::ReadBody({{NodeId::Numeric(0, 2259), 13}})).status,
            OpcUa::Status::BadSessionIdInvalid);
  // Sessions end after their time-out without requests.
  first.Advance(60001);
  // A request that comes too late does not revive the session, even on its own channel; the count
  // shows that it was removed.
  first.Call(631, opcuatest::ReadBody({{NodeId::Numeric(0, 2259), 13}}));
  EXPECT_EQ(core.SessionCount(), 0u);
}

TEST(OpcUaChannelTest, EndsOnlyTheConnectionOfAMalformedOversizedOrOutOfOrderMessage) {
  OpcUa::ServerLimits limits;
  limits.maxOperations = 3;
  limits.maxChunkCount = 4;
  limits.maxMessageSize = 20000;
  auto core = MakeCore(limits);
  Client bystander(core);
  // Connected before the cases and used after each one, to show that an ended connection leaves
  // the core and the other clients working.
  bystander.Connect();
  const auto read = opcuatest::ReadBody({{NodeId::Numeric(0, 2259), 13}});

  struct Case {
    const char* what;
    // Brings the client to the state the case needs, sending on it as necessary, and returns the
    // last message unsent. The loop sends that one and looks at its answer.
    std::function<Bytes(Client&)> message;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {"a message before Hello", [](Client&) { return Bytes{'M', 'S', 'G', 'F', 8, 0, 0, 0}; },
       OpcUa::Status::BadTcpMessageTypeInvalid},
      {"an unknown message type",
       [](Client& c) {
         c.Send(opcuatest::Hello());
         return Bytes{'B', 'A', 'D', 'F', 8, 0, 0, 0};
       },
       OpcUa::Status::BadTcpMessageTypeInvalid},
      {"small buffers", [](Client&) { return opcuatest::Hello(1024, 1024); }, OpcUa::Status::BadTcpNotEnoughResources},
      {"a chunk beyond the receive buffer",
       [](Client& c) {
         c.Send(opcuatest::Hello());
         // The size reads 0x00020001 = 131073, yet only the 8 header bytes are sent: the refusal
         // must come from the header, before anything is collected.
         return Bytes{'M', 'S', 'G', 'F', 0x01, 0x00, 0x02, 0x00};
       },
       OpcUa::Status::BadTcpMessageTooLarge},
      {"a request in too many chunks",
       [&](Client& c) {
         c.Connect();
         // Split into pieces of 8 bytes, a small read needs more than the 4 chunks allowed, though
         // its total is far below maxMessageSize.
         return c.Message(631, read, 8);
       },
       OpcUa::Status::BadTcpMessageTooLarge},
      {"a request larger than allowed",
       [](Client& c) {
         c.Connect();
         // 30000 bytes in pieces of 8000 make 4 chunks, which maxChunkCount still allows, so it is
         // the limit of 20000 bytes that ends this one.
         return c.Message(
             631, [](OpcUa::Writer& w) { w.Raw(Bytes(30000, 0)); }, 8000);
       },
       OpcUa::Status::BadTcpMessageTooLarge},
      {"a sequence number out of order",
       [&](Client& c) {
         c.Connect();
         // Sequence() gives access to the client's own counter, so the next message skips five
         // numbers and is otherwise well formed.
         c.Sequence() += 5;
         return c.Message(631, read);
       },
       OpcUa::Status::BadSecurityChecksFailed},
      {"a truncated request",
       [](Client& c) {
         c.Connect();
         // The four bytes end inside the first field of a read request, which is an eight-byte
         // Double.
         return c.Message(631, [](OpcUa::Writer& w) { w.Int32(5); });
       },
       OpcUa::Status::BadDecodingError},
      {"a string longer than its message",
       [](Client& c) {
         c.Connect();
         return c.Message(631, [](OpcUa::Writer& w) {
           // Well formed up to the node id: one node, encoding 3 for a string id, namespace 1.
           // Then its length claims 0x7FFFFFFF bytes with none following.
           w.Double(0);
           w.UInt32(0);
           w.Int32(1);
           w.Byte(3);
           w.UInt16(1);
           w.Int32(0x7FFFFFFF);
         });
       },
       OpcUa::Status::BadDecodingError},
      {"another security policy",
       [](Client& c) {
         c.Send(opcuatest::Hello());
         OpcUa::Writer w;
         for (char ch : std::string("OPNF")) w.Byte(static_cast<uint8_t>(ch));
         w.UInt32(0);
         w.UInt32(0);
         w.String("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
         w.Int32(-1);
         w.Int32(-1);
         // The size field at offset 4 was written as 0 and is set now that the whole message has
         // been built.
         w.PatchUInt32(4, static_cast<uint32_t>(w.Size()));
         return w.Take();
       },
       OpcUa::Status::BadSecurityPolicyRejected},
  };
  for (const Case& c : cases) {
    Client client(core);
    // Must come before the Send below, since it may itself send the Hello and open the channel on
    // the same client.
    const Bytes message = c.message(client);
    const Bytes answer = client.Send(message);
    EXPECT_TRUE(client.Channel().Closed()) << c.what;
    EXPECT_EQ(Client::Parse(answer).status, c.error) << c.what;
    EXPECT_EQ(bystander.Call(631, read).type, 634u) << c.what;
  }
  // Too many nodes in one request is a service fault; the connection stays.
  Client client(core);
  client.Connect();
  // Four entries against maxOperations = 3, one more than allowed.
  const auto many = opcuatest::ReadBody({{NodeId::Numeric(0, 2259), 13},
                                         {NodeId::Numeric(0, 2259), 13},
                                         {NodeId::Numeric(0, 2259), 13},
                                         {NodeId::Numeric(0, 2259), 13}});
  EXPECT_EQ(client.Call(631, many).status, OpcUa::Status::BadTooManyOperations);
  EXPECT_FALSE(client.Channel().Closed());
  // A connection that sends no Hello is closed after its time-out.
  Client silent(core);
  silent.Channel().Tick(10001);
  EXPECT_TRUE(silent.Channel().Closed());
}

// After its Hello a connection has the same span to open its secure channel and activate a
// session; one that does stays, one that does not is closed with an Error message.
TEST(OpcUaChannelTest, ClosesAConnectionThatOpensNoSessionInTimeAfterItsHello) {
  // The span is 10 s, the same as for the Hello itself. It starts again when the Hello arrives and
  // is not extended by a secure channel or by a session that was not activated.
  auto core = MakeCore();
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*steps)(Client&);
    bool stays;
  };
  const Case cases[] = {
      {"Hello alone", [](Client& c) { c.Send(opcuatest::Hello()); }, false},
      {"a secure channel without session",
       [](Client& c) {
         c.Send(opcuatest::Hello());
         c.OpenChannel();
       },
       false},
      {"a session created, never activated",
       [](Client& c) {
         c.Send(opcuatest::Hello());
         c.OpenChannel();
         c.Call(461, Client::CreateSessionBody);
       },
       false},
      {"an activated session", [](Client& c) { c.Connect(); }, true},
  };
  for (const Case& c : cases) {
    Client client(core);
    client.Advance(9000);  // the Hello comes late in its own span
    c.steps(client);
    // Tick takes the time as an absolute value. The Hello came at 9000, so 19000 is exactly 10000
    // later and still allowed, and 19001 is too late. Counted from the start of the connection,
    // the span would have been over after 10000.
    client.Channel().Tick(19000);
    EXPECT_FALSE(client.Channel().Closed()) << c.what << ": closed before its span from the Hello was up";
    client.Channel().Tick(19001);
    EXPECT_EQ(client.Channel().Closed(), !c.stays) << c.what;
    // No request is under way whose answer could carry the error, so it is taken from the
    // channel's pending output.
    if (!c.stays) EXPECT_EQ(Client::Parse(client.Channel().TakeOutput()).status, OpcUa::Status::BadTimeout) << c.what;
  }
}

TEST(OpcUaChannelTest, SendsLargeAnswersInChunksOfTheClientsBuffer) {
  auto core = MakeCore();
  for (int i = 0; i < 400; ++i) {
    OpcUa::Node object;
    object.browseName = {1, "Object with a long name " + std::to_string(i)};
    core.Nodes().Add(object, NodeId::Numeric(0, 85), NodeId::Numeric(0, 35), {});
  }
  Client client(core);
  // The Hello offers buffers of 8192 bytes, and the server must keep its chunks within that size.
  client.Connect(opcuatest::Hello(8192, 8192));
  // Sends the built message directly, because the test needs the raw bytes of the answer to count
  // chunks.
  const Bytes answer = client.Send(client.Message(527, opcuatest::BrowseBody(NodeId::Numeric(0, 85))));
  std::size_t chunks = 0;
  // Steps from header to header by the announced size. ReadMessageHeader refuses sizes below 8, so
  // the position grows with each pass and the loop ends.
  for (std::size_t at = 0; at < answer.size(); ++chunks) {
    const OpcUa::MessageHeader header = OpcUa::ReadMessageHeader(answer.data() + at);
    EXPECT_LE(header.size, 8192u);
    at += header.size;
  }
  EXPECT_GT(chunks, 2u);
  const opcuatest::Response browsed = Client::Parse(answer);
  OpcUa::Reader r(browsed.body);
  r.Int32();
  r.UInt32();
  r.ByteString();
  // The 400 objects and the Server object, read from the reassembled body, so no reference was
  // lost at a chunk border.
  EXPECT_EQ(r.Int32(), 401);
}

TEST(OpcUaChannelTest, DeletesNodesWithTheirReferences) {
  auto core = MakeCore();
  const auto [objectId, variableId] = AddProduct(core.Nodes());
  const NodeId object = objectId, variable = variableId;
  EXPECT_TRUE(core.Nodes().Delete(object));
  EXPECT_FALSE(core.Nodes().Delete(object));
  // References are kept at both ends, so deleting a node also has to clean its parent and its
  // children. The variable itself stays, now without a parent, as the lookup below relies on.
  for (const OpcUa::Reference& reference : core.Nodes().Find(NodeId::Numeric(0, 85))->references) {
    EXPECT_NE(reference.target, object);
  }
  for (const OpcUa::Reference& reference : core.Nodes().Find(variable)->references) {
    EXPECT_NE(reference.target, object);
  }
  // Two refusals, each with an empty result: the parent no longer exists, and in the next line id
  // 85 is given as the reference type, although it is the Objects folder.
  EXPECT_FALSE(core.Nodes().Add({}, object, NodeId::Numeric(0, 35), {}));
  EXPECT_FALSE(core.Nodes().Add({}, NodeId::Numeric(0, 85), NodeId::Numeric(0, 85), {}));
}

}  // namespace
