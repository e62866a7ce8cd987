// Records the exact bytes node-simconnect sends for a fixed set of calls, through a tiny server
// that answers its open packet, and prints them as hex in one JSON line.
//   node capture.mjs
import net from 'node:net';
import { open, Protocol, SimConnectDataType, SimConnectPeriod } from 'node-simconnect';

const packets = [];
let pending = Buffer.alloc(0);
const timer = setTimeout(() => done('timed out'), 8000);

function done(error) {
  clearTimeout(timer);
  process.stdout.write(JSON.stringify({ packets, error: error ? String(error) : undefined }) + '\n');
  process.exit(error ? 1 : 0);
}

function openResponse() {
  const b = Buffer.alloc(12 + 256 + 40);
  b.writeUInt32LE(b.length, 0);
  b.writeUInt32LE(5, 4);
  b.writeUInt32LE(2, 8);
  b.write('capture', 12, 'latin1');
  return b;
}

const server = net.createServer((sock) => {
  sock.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 4 && pending.length >= pending.readUInt32LE(0)) {
      const size = pending.readUInt32LE(0);
      const p = pending.subarray(0, size);
      pending = pending.subarray(size);
      packets.push(p.toString('hex'));
      if ((p.readUInt32LE(8) & 0x0fffffff) === 0x01) sock.write(openResponse());
      if (packets.length === 4) done();
    }
  });
});

server.listen(0, '127.0.0.1', async () => {
  try {
    const { handle } = await open('Vornalog', Protocol.KittyHawk, { remote: { host: '127.0.0.1', port: server.address().port } });
    handle.addToDataDefinition(1, 'PLANE LATITUDE', 'degrees', SimConnectDataType.FLOAT64);
    handle.requestDataOnSimObject(1, 1, 0, SimConnectPeriod.VISUAL_FRAME);
    handle.subscribeToSystemEvent(102, 'Sim');
  } catch (e) {
    done(e);
  }
});
