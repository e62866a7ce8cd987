// Drives a SimConnect server (our emulator) with node-simconnect, an independent client used
// with the real simulator: opens with protocol 5, registers data definitions, requests data and
// subscribes to an event, then prints what it decoded as one JSON line.
//   node peer.mjs <port>
import { open, Protocol, SimConnectDataType, SimConnectPeriod, SimConnectConstants } from 'node-simconnect';

const port = Number(process.argv[2]);
const result = { exceptions: [], events: [] };
const timer = setTimeout(() => finish('timed out'), 8000);

function finish(error) {
  clearTimeout(timer);
  if (error) result.error = String(error);
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(error ? 1 : 0);
}

try {
  const { recvOpen, handle } = await open('vorna-peer', Protocol.KittyHawk, { remote: { host: '127.0.0.1', port } });
  result.serverApp = recvOpen.applicationName;
  handle.on('exception', (ex) => result.exceptions.push({ code: ex.exception, sendId: ex.sendId, index: ex.index }));
  handle.on('event', (ev) => result.events.push({ id: ev.clientEventId, data: ev.data }));
  handle.on('error', (e) => finish(e));

  handle.addToDataDefinition(1, 'PLANE LATITUDE', 'degrees', SimConnectDataType.FLOAT64);
  handle.addToDataDefinition(1, 'PLANE LONGITUDE', 'degrees', SimConnectDataType.FLOAT64);
  handle.addToDataDefinition(1, 'PLANE ALTITUDE', 'meters', SimConnectDataType.FLOAT64);
  handle.addToDataDefinition(1, 'SIM ON GROUND', 'bool', SimConnectDataType.INT32);
  handle.addToDataDefinition(1, 'TITLE', null, SimConnectDataType.STRING256);
  result.badSendId = handle.addToDataDefinition(1, 'NOT A SIMULATION VARIABLE', 'number', SimConnectDataType.FLOAT64);
  handle.addToDataDefinition(2, 'PLANE HEADING DEGREES TRUE', 'radians', SimConnectDataType.FLOAT32);
  handle.addToDataDefinition(2, 'ATC ID', null, SimConnectDataType.STRING32);
  handle.subscribeToSystemEvent(7, 'Sim');
  handle.requestDataOnSimObject(10, 1, SimConnectConstants.OBJECT_ID_USER, SimConnectPeriod.VISUAL_FRAME);
  handle.requestDataOnSimObject(11, 2, SimConnectConstants.OBJECT_ID_USER, SimConnectPeriod.SECOND);

  let frames = 0;
  handle.on('simObjectData', (d) => {
    if (d.requestID === 10) {
      frames += 1;
      result.position = {
        lat: d.data.readFloat64(), lon: d.data.readFloat64(), altM: d.data.readFloat64(),
        onGround: d.data.readInt32(), title: d.data.readString256(),
      };
    } else if (d.requestID === 11) {
      result.heading = { rad: d.data.readFloat32(), atcId: d.data.readString32() };
    }
    result.frames = frames;
    if (frames >= 3 && result.heading && result.events.length > 0 && result.exceptions.length > 0) {
      handle.close();
      finish();
    }
  });
} catch (e) {
  finish(e);
}
