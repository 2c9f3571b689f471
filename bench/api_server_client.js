// Drives a websocket server with API commands and prints the rate of answered commands.
// Usage: node api_server_client.js URL TOKEN CONNECTIONS COMMANDS_PER_CONNECTION
// The connections open one after the other, each sending {"accessToken": TOKEN} and a first
// command; then the clock starts and each sends one command at a time, each after the answer
// (the frame with its "id") of the one before. Prints
// "<connections> connections: <commands> commands in <seconds> s = <rate> commands/s".
'use strict';
const WebSocket = require('ws');

const [url, token, connectionsText, commandsText] = process.argv.slice(2);
const connections = Number(connectionsText);
const commands = Number(commandsText);

// A connection that has sent its token and had the answer of a first command (id 0): then it
// counts as authenticated, so that opening the next does not crowd it out.
function open() {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, { perMessageDeflate: false });
    const first = (data) => {
      const message = JSON.parse(data.toString());
      if (message.error !== undefined && message.id === undefined) {
        reject(new Error('refused: ' + data.toString()));
        return;
      }
      if (message.id !== 0) return;
      socket.off('message', first);
      socket.off('error', reject);
      resolve(socket);
    };
    socket.on('open', () => {
      socket.send(JSON.stringify({ accessToken: token }));
      socket.send(JSON.stringify({ command: 'GetName', id: 0 }));
    });
    socket.on('message', first);
    socket.on('error', reject);
  });
}

function run(socket) {
  return new Promise((resolve, reject) => {
    let sent = 0;
    const send = () => {
      sent += 1;
      socket.send(JSON.stringify({ command: 'GetName', id: sent }));
    };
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
    send();
  });
}

async function openAll() {
  const sockets = [];
  for (let i = 0; i < connections; i += 1) sockets.push(await open());
  return sockets;
}

let started;
openAll().then((sockets) => {
  started = process.hrtime.bigint();
  return Promise.all(sockets.map(run));
}).then(() => {
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const total = connections * commands;
  console.log(`${connections} connections: ${total} commands in ${seconds.toFixed(3)} s = ` +
              `${Math.round(total / seconds)} commands/s`);
}, (error) => {
  console.error(error.message);
  process.exit(1);
});
