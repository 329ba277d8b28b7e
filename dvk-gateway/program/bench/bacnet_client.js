// gateway-bench's BACnet/IP client (@bacnet-js/client), bound to port 47809:
//   writes TARGET N: N WriteProperty present-value REAL to analog-value 3,
//     one at a time, 50 and 51 in turn; prints {"ms":[...]} (request to
//     Simple-ACK).
//   reads TARGET SECONDS TURNS: ReadProperty present-value of analog-input 8
//     with 4 requests outstanding, in turns against the gateway and against
//     an npm device (@bacnet-js/client, a node process of its own on
//     127.0.0.1); prints {"gateway":rate,"npm":rate,"failures":n}.
//   device: the npm device (started by reads).
// BACNET_PEER_MODULES names the node_modules folder with @bacnet-js/client.
'use strict';
const path = require('path');

const modules = process.env.BACNET_PEER_MODULES;
const m = require(path.join(modules, '@bacnet-js/client'));
const Bacnet = m.default || m;
const { ApplicationTag } = require(path.join(modules, '@bacnet-js/client/dist/lib/enum'));

const [mode, target, a, b] = process.argv.slice(2);
const OUTSTANDING = 4;
const listening = (c) => new Promise((resolve) => c.once('listening', resolve));
const now = () => Number(process.hrtime.bigint()) / 1e6;

async function device() {
  const d = new Bacnet({ interface: '127.0.0.1', port: 47900, broadcastAddress: '127.0.0.1' });
  d.on('readProperty', (r) => d.readPropertyResponse(r.header.sender, r.invokeId, r.payload.objectId,
    r.payload.property, [{ type: ApplicationTag.REAL, value: 61.5 }]));
  await listening(d);
  process.send('ready');
  process.on('disconnect', () => { d.close(); process.exit(0); });
}

async function main() {
  const client = new Bacnet({ port: 47809, apduTimeout: 3000, broadcastAddress: '10.254.0.255' });
  await listening(client);
  if (mode === 'writes') {
    const ms = [];
    for (let i = 0; i < Number(a); ++i) {
      const start = now();
      await client.writeProperty({ address: target }, { type: 2, instance: 3 }, 85,
                                 [{ type: ApplicationTag.REAL, value: 50 + (i % 2) }], {});
      ms.push(now() - start);
    }
    console.log(JSON.stringify({ ms }));
  } else {
    const child = require('child_process').fork(__filename, ['device'], { env: process.env });
    await new Promise((resolve) => child.once('message', resolve));
    const totals = { gateway: { reads: 0, time: 0 }, npm: { reads: 0, time: 0 } };
    let failures = 0;
    const turn = async (name, address) => {
      const start = now();
      const end = start + Number(a) * 1000;
      const worker = async () => {
        while (now() < end) {
          try {
            await client.readProperty({ address }, { type: 0, instance: 8 }, 85);
            totals[name].reads += 1;
          } catch (err) {
            failures += 1;
          }
        }
      };
      await Promise.all(Array.from({ length: OUTSTANDING }, worker));
      totals[name].time += (now() - start) / 1000;
    };
    for (let i = 0; i < Number(b); ++i) {
      await turn('gateway', target);
      await turn('npm', '127.0.0.1:47900');
    }
    child.disconnect();
    const rate = (t) => (t.time > 0 ? t.reads / t.time : 0);
    console.log(JSON.stringify({ gateway: rate(totals.gateway), npm: rate(totals.npm), failures }));
  }
  client.close();
}

(mode === 'device' ? device() : main()).catch((err) => { console.error(err.message); process.exit(1); });
