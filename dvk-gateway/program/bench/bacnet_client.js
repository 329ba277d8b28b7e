// gateway-bench's BACnet/IP client (@bacnet-js/client), bound to port 47809:
//   writes TARGET N: N WriteProperty present-value REAL to analog-value 3,
//     one at a time, 50 and 51 in turn; prints {"ms":[...]} (request to
//     Simple-ACK).
//   reads TARGET SECONDS TURNS: in turns of SECONDS against the gateway and
//     against an npm device (@bacnet-js/client, a node process of its own on
//     127.0.0.1), TURNS each, one row after the other:
//       ReadProperty present-value of analog-input 8 with 1, 4 and 16
//       requests outstanding;
//       ReadPropertyMultiple of present-value of 20 analog-inputs (0 to 15
//       and 25 to 28, the MTR table's) with 4 outstanding.
//     Prints one line per row: {"row":"rp-4","gateway":rate,"npm":rate,
//     "gatewayP50":ms,"gatewayP99":ms,"gatewayFailures":n,"npmP50":ms,
//     "npmP99":ms,"npmFailures":n}.
//   device: the npm device (started by reads).
// BACNET_PEER_MODULES names the node_modules folder with @bacnet-js/client.
'use strict';
const path = require('path');

const modules = process.env.BACNET_PEER_MODULES;
const m = require(path.join(modules, '@bacnet-js/client'));
const Bacnet = m.default || m;
const { ApplicationTag } = require(path.join(modules, '@bacnet-js/client/dist/lib/enum'));

const [mode, target, a, b] = process.argv.slice(2);
const ALL = 0xFFFFFFFF;
const listening = (c) => new Promise((resolve) => c.once('listening', resolve));
// @bacnet-js/client keeps every request's time-out entry by invoke id until
// it expires, and an expiring entry drops the newer request that reuses its
// id: with 256 ids at thousands of requests a second that would fail
// answered requests now and then. So its time-out is set beyond the run,
// and a request still open after this bound counts as failed.
const APDU_TIMEOUT_MS = 600000;
const GIVE_UP_MS = 5000;
const bounded = (p) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('no answer')), GIVE_UP_MS);
  p.then((v) => { clearTimeout(timer); resolve(v); }, (e) => { clearTimeout(timer); reject(e); });
});
const now = () => Number(process.hrtime.bigint()) / 1e6;

const rpmObjects = [];
for (let i = 0; i < 16; ++i) rpmObjects.push(i);
for (let i = 25; i < 29; ++i) rpmObjects.push(i);
const rpmRequest = rpmObjects.map((instance) => ({
  objectId: { type: 0, instance }, properties: [{ id: 85, index: ALL }],
}));

async function device() {
  const d = new Bacnet({ interface: '127.0.0.1', port: 47900, broadcastAddress: '127.0.0.1' });
  const real = [{ type: ApplicationTag.REAL, value: 61.5 }];
  d.on('readProperty', (r) => d.readPropertyResponse(r.header.sender, r.invokeId, r.payload.objectId,
    r.payload.property, real));
  d.on('readPropertyMultiple', (r) => d.readPropertyMultipleResponse(r.header.sender, r.invokeId,
    r.payload.properties.map((access) => ({
      objectId: access.objectId,
      values: access.properties.map((p) => ({ property: { id: p.id, index: ALL }, value: real })),
    }))));
  await listening(d);
  process.send('ready');
  process.on('disconnect', () => { d.close(); process.exit(0); });
}

function percentile(sorted, q) {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
}

async function main() {
  const client = new Bacnet({
    port: 47809,
    apduTimeout: mode === 'writes' ? 3000 : APDU_TIMEOUT_MS,
    broadcastAddress: '10.254.0.255',
  });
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
    const rows = [
      { row: 'rp-1', outstanding: 1 },
      { row: 'rp-4', outstanding: 4 },
      { row: 'rp-16', outstanding: 16 },
      { row: 'rpm-20', outstanding: 4, multiple: true },
    ];
    for (const row of rows) {
      const totals = {
        gateway: { reads: 0, time: 0, ms: [], failures: 0 },
        npm: { reads: 0, time: 0, ms: [], failures: 0 },
      };
      const request = (address) => bounded(row.multiple
        ? client.readPropertyMultiple({ address }, rpmRequest)
        : client.readProperty({ address }, { type: 0, instance: 8 }, 85));
      const turn = async (name, address) => {
        const start = now();
        const end = start + Number(a) * 1000;
        const worker = async () => {
          while (now() < end) {
            const sent = now();
            try {
              await request(address);
              totals[name].reads += 1;
              totals[name].ms.push(now() - sent);
            } catch (err) {
              totals[name].failures += 1;
            }
          }
        };
        await Promise.all(Array.from({ length: row.outstanding }, worker));
        totals[name].time += (now() - start) / 1000;
      };
      for (let i = 0; i < Number(b); ++i) {
        await turn('gateway', target);
        await turn('npm', '127.0.0.1:47900');
      }
      const rate = (t) => (t.time > 0 ? t.reads / t.time : 0);
      const line = { row: row.row, gateway: rate(totals.gateway), npm: rate(totals.npm) };
      for (const name of ['gateway', 'npm']) {
        const sorted = totals[name].ms.sort((x, y) => x - y);
        line[`${name}P50`] = percentile(sorted, 0.5);
        line[`${name}P99`] = percentile(sorted, 0.99);
        line[`${name}Failures`] = totals[name].failures;
      }
      console.log(JSON.stringify(line));
    }
    child.disconnect();
  }
  client.close();
  // The request manager's pending time-outs would keep node running.
  process.exit(0);
}

(mode === 'device' ? device() : main()).catch((err) => { console.error(err.message); process.exit(1); });
