// A node ws server on loopback that answers every frame with the same frame.
// Usage: node api_server_echo.js PORT; prints "LISTENING" once it listens.
'use strict';
const WebSocket = require('ws');

const server = new WebSocket.Server({ host: '127.0.0.1', port: Number(process.argv[2]), perMessageDeflate: false });
server.on('listening', () => console.log('LISTENING'));
server.on('connection', (socket) => {
  socket.on('message', (data, binary) => socket.send(data, { binary }));
});
