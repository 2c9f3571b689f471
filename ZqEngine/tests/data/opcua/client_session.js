// A session of node-opcua's client with the OPC UA server on opc.tcp://127.0.0.1:<port>.
//
// Usage: node client_session.js PORT GO_FIFO
// Connects anonymously without security, browses the Objects folder and what it organizes, reads
// the variables "Steady" and "Level" (value, data type, source timestamp) and tries to write
// "Level"; prints "READY" and waits until a line arrives on GO_FIFO (the test changes nodes
// then); reads "Level" again, browses Objects again, reads the node "ns=1;s=Removed" and ends
// the session. Every finding is one line "<WORD> <json>"; a failure prints "FAILED <message>".
"use strict";
const fs = require("fs");
const path = require("path");
// At load, node-opcua's secure channel checks RSA PKCS#1 v1.5 on Node 20 and 21 with a 4096-bit
// key pair made for the check: seconds of processor time for a session without security, which
// never uses RSA. The check's module is taken as loaded, with a check that does nothing.
const pkcs1Check = path.join(path.dirname(require.resolve("node-opcua-secure-channel")), "verify_pcks1.js");
require.cache[pkcs1Check] = {
  id: pkcs1Check, filename: pkcs1Check, loaded: true, children: [], paths: [],
  exports: { testRSAPKCS1V15_EncryptDecrypt: async () => {} },
};
const {
  OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, DataType, BrowseDirection, resolveNodeId,
} = require("node-opcua-client");

const [port, goFifo] = process.argv.slice(2);
const say = (word, value) => console.log(word + " " + JSON.stringify(value));

async function browseNames(session, nodeId) {
  const result = await session.browse({
    nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId: "HierarchicalReferences",
    includeSubtypes: true, nodeClassMask: 0, resultMask: 63,
  });
  return result.references.map((r) => ({
    browseName: r.browseName.toString(), displayName: r.displayName.text, nodeId: r.nodeId.toString(),
    referenceType: r.referenceTypeId.toString(), forward: r.isForward,
  }));
}

async function readValue(session, nodeId) {
  const dataValue = await session.read({ nodeId, attributeId: AttributeIds.Value });
  return {
    status: dataValue.statusCode.name, dataType: DataType[dataValue.value.dataType], value: dataValue.value.value,
    sourceTimestamp: dataValue.sourceTimestamp ? dataValue.sourceTimestamp.toISOString() : null,
  };
}

async function main() {
  const client = OPCUAClient.create({
    applicationName: "zq-opcua-test", securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None,
    endpointMustExist: false, connectionStrategy: { maxRetry: 0 }, requestedSessionTimeout: 60000,
  });
  await client.connect("opc.tcp://127.0.0.1:" + port);
  const session = await client.createSession();
  const objects = await browseNames(session, "i=85");
  say("OBJECTS", objects);
  const array = objects.find((o) => o.browseName === "1:Array");
  const inArray = array ? await browseNames(session, array.nodeId) : [];
  say("IN_ARRAY", inArray);
  const id = (name) => (inArray.find((o) => o.browseName === "1:" + name) || {}).nodeId;
  say("STEADY", await readValue(session, id("Steady")));
  say("LEVEL", await readValue(session, id("Level")));
  const dataType = await session.read({ nodeId: id("Level"), attributeId: AttributeIds.DataType });
  say("LEVEL_TYPE", dataType.value.value.toString());
  const access = await session.read({ nodeId: id("Level"), attributeId: AttributeIds.AccessLevel });
  say("LEVEL_ACCESS", access.value.value);
  const written = await session.write({
    nodeId: id("Level"), attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Double, value: 9 } },
  });
  say("WRITE", written.name);
  say("READY", null);
  fs.readFileSync(goFifo);
  say("LEVEL_AFTER", await readValue(session, id("Level")));
  say("OBJECTS_AFTER", (await browseNames(session, "i=85")).map((o) => o.browseName));
  const removed = await session.read({ nodeId: resolveNodeId("ns=1;s=Removed"), attributeId: AttributeIds.Value });
  say("REMOVED", removed.statusCode.name);
  await session.close();
  await client.disconnect();
  say("DONE", null);
}

main().then(() => process.exit(0), (error) => {
  console.log("FAILED " + (error && error.message ? error.message : String(error)));
  process.exit(1);
});
