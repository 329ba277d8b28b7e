// An npm BACnet device made with @bacnet-js/client for the test host's
// client mode: device 4321 on 127.0.0.1, a free port.  It answers
//   Who-Is                with its I-Am, then an I-Am of device 4322 routed
//                         from SNET 9 / SADR 0A
//   ReadProperty          analog-input 0 present-value (REAL 61.5); object
//                         8,4321 object-name; analog-input 98 with an Abort
//                         (server, reason 4), 99 with a Reject (reason 9);
//                         anything else an Error (object, unknown-object)
//   ReadPropertyMultiple  analog-input 0: present-value, object-name and an
//                         Error (property, unknown-property) for
//                         description, whatever was asked
//   WriteProperty         analog-value 0 present-value: Simple-ACK; else an
//                         Error (property, write-access-denied)
//   SubscribeCOV          Simple-ACK
// and prints "port <n>" once it listens, then one line per request.
//   usage: node npm_device.js
'use strict';
const path = require('path');
const dgram = require('dgram');

const modules = process.env.BACNET_PEER_MODULES;
const Bacnet = require(path.join(modules, '@bacnet-js/client')).default ||
    require(path.join(modules, '@bacnet-js/client'));
const lib = path.join(modules, '@bacnet-js/client/dist/lib');
const { ApplicationTag, NpduControlPriority, PduType } = require(path.join(lib, 'enum'));
const baNpdu = require(path.join(lib, 'npdu'));
const baApdu = require(path.join(lib, 'apdu'));
const IAm = require(path.join(lib, 'services/IAm')).default;

const DEVICE = 4321;
const VENDOR = 260;

function freePort() {
  return new Promise((resolve) => {
    const s = dgram.createSocket('udp4');
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port === 47808 ? freePort() : port));
    });
  });
}

// A reply of our own making: NPDU (source when given), then fill(buffer).
function reply(device, receiver, source, fill) {
  const buffer = device._getApduBuffer(receiver);
  baNpdu.encode(buffer, NpduControlPriority.NORMAL_MESSAGE, null, source);
  fill(buffer);
  device.sendBvlc(receiver, buffer);
}

async function main() {
  const port = await freePort();
  const device = new Bacnet({ interface: '127.0.0.1', port, broadcastAddress: '127.0.0.1' });
  const log = (text) => console.log(text);

  device.on('whoIs', (request) => {
    const to = request.header.sender;
    log('whoIs');
    device.iAmResponse(to, DEVICE, 3, VENDOR);
    reply(device, to, { net: 9, adr: [0x0A] }, (b) => {
      baApdu.encodeUnconfirmedServiceRequest(b, PduType.UNCONFIRMED_REQUEST, 0);
      IAm.encode(b, DEVICE + 1, 480, 0, VENDOR);
    });
  });

  device.on('readProperty', (request) => {
    const to = request.header.sender;
    const { objectId, property } = request.payload;
    log(`readProperty ${objectId.type},${objectId.instance} ${property.id}`);
    if (objectId.type === 0 && objectId.instance === 0 && property.id === 85) {
      device.readPropertyResponse(to, request.invokeId, objectId, property,
                                  [{ type: ApplicationTag.REAL, value: 61.5 }]);
    } else if (objectId.type === 8 && objectId.instance === DEVICE && property.id === 77) {
      device.readPropertyResponse(to, request.invokeId, objectId, property,
                                  [{ type: ApplicationTag.CHARACTER_STRING, value: 'npm-device' }]);
    } else if (objectId.type === 0 && objectId.instance === 98) {
      reply(device, to, null, (b) => baApdu.encodeAbort(b, PduType.ABORT | 1, request.invokeId, 4));
    } else if (objectId.type === 0 && objectId.instance === 99) {
      reply(device, to, null, (b) => baApdu.encodeAbort(b, PduType.REJECT, request.invokeId, 9));
    } else {
      device.errorResponse(to, 12, request.invokeId, 1, 31);
    }
  });

  device.on('readPropertyMultiple', (request) => {
    const to = request.header.sender;
    log('readPropertyMultiple');
    device.readPropertyMultipleResponse(to, request.invokeId, [{
      objectId: { type: 0, instance: 0 },
      values: [
        { property: { id: 85, index: 0xFFFFFFFF }, value: [{ type: ApplicationTag.REAL, value: 61.5 }] },
        { property: { id: 77, index: 0xFFFFFFFF },
          value: [{ type: ApplicationTag.CHARACTER_STRING, value: 'outlet' }] },
        { property: { id: 28, index: 0xFFFFFFFF },
          value: [{ value: { type: 'BacnetError', errorClass: 2, errorCode: 32 } }] },
      ],
    }]);
  });

  device.on('writeProperty', (request) => {
    const to = request.header.sender;
    const { objectId, value } = request.payload;
    log(`writeProperty ${objectId.type},${objectId.instance} ${value.property.id} ` +
        `priority=${value.priority} value=${value.value.map((v) => v.value).join(',')}`);
    if (objectId.type === 2 && objectId.instance === 0 && value.property.id === 85)
      device.simpleAckResponse(to, 15, request.invokeId);
    else
      device.errorResponse(to, 15, request.invokeId, 2, 40);
  });

  device.on('subscribeCov', (request) => {
    const p = request.payload;
    log(`subscribeCov ${p.monitoredObjectId.type},${p.monitoredObjectId.instance} ` +
        `process=${p.subscriberProcessId} cancel=${p.cancellationRequest} lifetime=${p.lifetime}`);
    device.simpleAckResponse(request.header.sender, 5, request.invokeId);
  });

  device.on('error', (err) => { log(`error ${err.message}`); process.exit(1); });
  device.on('listening', () => log(`port ${port}`));
  process.stdin.on('end', () => { device.close(); process.exit(0); });
  process.stdin.resume();
}

main();
