// bacnet-bench's served ReadProperty: one @bacnet-js/client client keeps 4
// ReadProperty requests of present-value outstanding against one device on
// loopback, alternating between the stack's test host (through
// libDVKBACnetAPI_Android_Release) and an npm device made with
// @bacnet-js/client; prints one JSON line with both rates.  The npm device
// runs in a node process of its own, as the host does, so that both answers
// cross between processes.
// With ROUTED_PORT, a host of two devices behind network 5 takes turns too,
// read through DNET 5 / DADR 04 D2 (device 1234).
//   usage: node served_baseline.js HOST_PORT SECONDS_PER_TURN TURNS [ROUTED_PORT]
// ("device" as the only argument runs the npm device, started by the run)
// BACNET_JS_MODULES names the node_modules folder holding @bacnet-js/client
// (default: this folder's, from npm ci).
'use strict';
const path = require('path');
const dgram = require('dgram');

const modules = process.env.BACNET_JS_MODULES || path.join(__dirname, 'node_modules');
const Bacnet = require(path.join(modules, '@bacnet-js/client')).default ||
    require(path.join(modules, '@bacnet-js/client'));
const { ApplicationTag } = require(path.join(modules, '@bacnet-js/client/dist/lib/enum'));

const [hostPort, secondsText, turnsText, routedPort] = process.argv.slice(2);
const seconds = Number(secondsText || 1);
const turns = Number(turnsText || 3);
const OUTSTANDING = 4;

// Free loopback UDP ports for the npm device and the client (never 47808,
// which @bacnet-js/client takes for its own).
function freePort() {
  return new Promise((resolve) => {
    const s = dgram.createSocket('udp4');
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port === 47808 ? freePort() : port));
    });
  });
}

function listening(client) {
  return new Promise((resolve) => client.once('listening', resolve));
}

// The npm device: answers ReadProperty with a REAL; tells its parent its
// port once it listens.
async function serveDevice() {
  const port = await freePort();
  const device = new Bacnet({ interface: '127.0.0.1', port, broadcastAddress: '127.0.0.1' });
  device.on('readProperty', (request) => {
    device.readPropertyResponse(request.header.sender, request.invokeId, request.payload.objectId,
                                request.payload.property, [{ type: ApplicationTag.REAL, value: 61.5 }]);
  });
  await listening(device);
  process.send({ port });
  process.on('disconnect', () => { device.close(); process.exit(0); });
}

function startDevice() {
  const child = require('child_process').fork(__filename, ['device'],
                                              { env: { ...process.env, BACNET_JS_MODULES: modules } });
  return new Promise((resolve, reject) => {
    child.once('message', (m) => resolve({ child, port: m.port }));
    child.once('exit', () => reject(new Error('the npm device ended')));
  });
}

async function main() {
  const { child, port: devicePort } = await startDevice();
  const clientPort = await freePort();
  const client = new Bacnet({ interface: '127.0.0.1', port: clientPort, apduTimeout: 2000,
                              broadcastAddress: '127.0.0.1' });
  await listening(client);

  const targets = {
    library: { address: `127.0.0.1:${hostPort}`, object: { type: 0, instance: 0 } },
    npm: { address: `127.0.0.1:${devicePort}`, object: { type: 0, instance: 0 } },
  };
  if (routedPort) {
    targets.routed = { address: `127.0.0.1:${routedPort}`, net: 5, adr: [0x04, 0xD2],
                       object: { type: 0, instance: 0 } };
  }
  const totals = { library: { reads: 0, time: 0, failures: 0 }, npm: { reads: 0, time: 0, failures: 0 },
                   routed: { reads: 0, time: 0, failures: 0 } };

  async function turn(name) {
    const target = targets[name];
    const end = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
    const start = process.hrtime.bigint();
    const worker = async () => {
      while (process.hrtime.bigint() < end) {
        try {
          const receiver = target.net ? { address: target.address, net: target.net, adr: target.adr }
                                      : { address: target.address };
          const answer = await client.readProperty(receiver, target.object, 85);
          if (answer.values[0].value !== 61.5) throw new Error('unexpected value');
          totals[name].reads += 1;
        } catch (err) {
          totals[name].failures += 1;
        }
      }
    };
    await Promise.all(Array.from({ length: OUTSTANDING }, worker));
    totals[name].time += Number(process.hrtime.bigint() - start) / 1e9;
  }

  await turn('library');  // warm-up, not counted
  totals.library = { reads: 0, time: 0, failures: 0 };
  if (targets.routed) {
    await turn('routed');
    totals.routed = { reads: 0, time: 0, failures: 0 };
  }
  for (let i = 0; i < turns; ++i) {
    await turn('library');
    if (targets.routed) await turn('routed');
    await turn('npm');
  }
  client.close();
  child.disconnect();
  const rate = (t) => (t.time > 0 ? t.reads / t.time : 0);
  console.log(JSON.stringify({
    library: rate(totals.library), npm: rate(totals.npm), routed: rate(totals.routed),
    libraryFailures: totals.library.failures, npmFailures: totals.npm.failures,
    routedFailures: totals.routed.failures,
  }));
}

if (hostPort === 'device') {
  serveDevice().catch((err) => { console.error(err.message); process.exit(1); });
} else {
  main().catch((err) => { console.error(err.message); process.exit(1); });
}
