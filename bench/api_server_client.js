// Drives a websocket server with API commands and prints the rate of answered commands.
// Usage: node api_server_client.js URL TOKEN CONNECTIONS COMMANDS_PER_CONNECTION
// Each connection sends {"accessToken": TOKEN} first, then one command at a time, each after
// the answer (the frame with its "id") of the one before. Prints
// "<connections> connections: <commands> commands in <seconds> s = <rate> commands/s".
'use strict';
const WebSocket = require('ws');

const [url, token, connectionsText, commandsText] = process.argv.slice(2);
const connections = Number(connectionsText);
const commands = Number(commandsText);

function run() {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, { perMessageDeflate: false });
    let sent = 0;
    const send = () => {
      sent += 1;
      socket.send(JSON.stringify({ command: 'GetName', id: sent }));
    };
    socket.on('open', () => {
      socket.send(JSON.stringify({ accessToken: token }));
      send();
    });
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.error !== undefined && message.id === undefined) {
        reject(new Error('refused: ' + data.toString()));
        return;
      }
      if (message.id !== sent) return;
      if (sent === commands) {
        socket.close();
        resolve();
      } else {
        send();
      }
    });
    socket.on('error', reject);
  });
}

const started = process.hrtime.bigint();
Promise.all(Array.from({ length: connections }, run)).then(() => {
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const total = connections * commands;
  console.log(`${connections} connections: ${total} commands in ${seconds.toFixed(3)} s = ` +
              `${Math.round(total / seconds)} commands/s`);
}, (error) => {
  console.error(error.message);
  process.exit(1);
});
