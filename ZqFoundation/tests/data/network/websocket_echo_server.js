// A websocket echo server of node-ws (Debian's node-ws) on 127.0.0.1, for the websocket server's
// benchmark. Prints "PORT <n>".
const WebSocket = require('/usr/share/nodejs/ws');

const server = new WebSocket.WebSocketServer({host: '127.0.0.1', port: 0, perMessageDeflate: false, maxPayload: 64 << 20});
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => socket.send(data, {binary: isBinary}));
});
server.on('listening', () => console.log('PORT ' + server.address().port));
