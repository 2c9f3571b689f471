// Round trips of one binary message of SIZE bytes through a websocket echo server, COUNT times,
// with node-ws. Usage: node websocket_rtt.js URL SIZE COUNT; prints "RTT <mean microseconds>".
const WebSocket = require('/usr/share/nodejs/ws');

const [url, size, count] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const message = Buffer.alloc(size, 0x61);
const socket = new WebSocket(url, {perMessageDeflate: false, maxPayload: 64 << 20});
let done = -10;  // ten round trips to warm up
let started = 0n;
socket.on('open', () => socket.send(message));
socket.on('message', () => {
  done += 1;
  if (done === 0) started = process.hrtime.bigint();
  if (done === count) {
    const elapsed = Number(process.hrtime.bigint() - started) / 1000;
    console.log('RTT ' + (elapsed / count).toFixed(3));
    socket.close();
    return;
  }
  socket.send(message);
});
socket.on('error', (error) => { console.log('ERROR ' + error.message); process.exit(1); });
