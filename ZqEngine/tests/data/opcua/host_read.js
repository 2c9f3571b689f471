// node-opcua's client reads what zq-api-host publishes on opc.tcp://127.0.0.1:<port>.
//
// Usage: node host_read.js PORT [ROUNDS]
// Each of ROUNDS rounds (1 by default) connects anonymously without security, browses the Objects
// folder, browses the first object in namespace 1, reads its "UptimeSeconds" and disconnects.
// Prints "OBJECTS <json>" and "UPTIME <json>" for each round, "FAILED <message>" for a round that
// failed, and "READ <rounds that read the value> OF <rounds>"; exits 0 when every round read it.
"use strict";
const path = require("path");
// As client_session.js: the secure channel's RSA self-check at load is skipped (no security here).
const pkcs1Check = path.join(path.dirname(require.resolve("node-opcua-secure-channel")), "verify_pcks1.js");
require.cache[pkcs1Check] = {
  id: pkcs1Check, filename: pkcs1Check, loaded: true, children: [], paths: [],
  exports: { testRSAPKCS1V15_EncryptDecrypt: async () => {} },
};
const {
  OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, DataType, BrowseDirection,
} = require("node-opcua-client");

const [port, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 1);
const say = (word, value) => console.log(word + " " + JSON.stringify(value));

async function browse(session, nodeId) {
  const result = await session.browse({
    nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId: "HierarchicalReferences",
    includeSubtypes: true, nodeClassMask: 0, resultMask: 63,
  });
  return result.references.map((r) => ({ browseName: r.browseName.toString(), nodeId: r.nodeId.toString() }));
}

async function round() {
  const client = OPCUAClient.create({
    applicationName: "zq-opcua-test", securityMode: MessageSecurityMode.None, securityPolicy: SecurityPolicy.None,
    endpointMustExist: false, connectionStrategy: { maxRetry: 0 }, requestedSessionTimeout: 60000,
  });
  try {
    await client.connect("opc.tcp://127.0.0.1:" + port);
    const session = await client.createSession();
    const objects = await browse(session, "i=85");
    say("OBJECTS", objects.map((o) => o.browseName));
    const host = objects.find((o) => o.browseName.startsWith("1:"));
    const inHost = host ? await browse(session, host.nodeId) : [];
    const uptime = inHost.find((o) => o.browseName === "1:UptimeSeconds");
    if (!uptime) throw new Error("no UptimeSeconds in " + JSON.stringify(inHost));
    const value = await session.read({ nodeId: uptime.nodeId, attributeId: AttributeIds.Value });
    say("UPTIME", { status: value.statusCode.name, dataType: DataType[value.value.dataType] });
    await session.close();
    return value.statusCode.name === "Good";
  } finally {
    await client.disconnect();
  }
}

async function main() {
  let read = 0;
  for (let i = 0; i < rounds; i += 1) {
    try {
      if (await round()) read += 1;
    } catch (error) {
      console.log("FAILED " + (error && error.message ? error.message : String(error)));
    }
  }
  console.log("READ " + read + " OF " + rounds);
  return read === rounds;
}

main().then((ok) => process.exit(ok ? 0 : 1), (error) => {
  console.log("FAILED " + (error && error.message ? error.message : String(error)));
  process.exit(1);
});
