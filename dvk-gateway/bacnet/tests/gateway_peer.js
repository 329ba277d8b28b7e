// A BACnet/IP client of the gateway through one of the npm clients: runs
// the steps given as JSON, in order, and prints one JSON line per step.
//   usage: node gateway_peer.js bacnet-js|node-bacnet OWN_PORT TARGET_IP:PORT BROADCAST STEPS
// Steps: {"op":"whois"} (broadcast, waits for one I-Am), {"op":"read",
// "type","instance","property"[,"index"]} (index: one array element), {"op":"write", "type","instance",
// "property","tag":"REAL"|"ENUMERATED","value"} (a text value is a number's
// text: "NaN", "Infinity", "-Infinity"), {"op":"subscribe",
// "type","instance","lifetime"}, {"op":"notification"} (waits for the next
// unconfirmed COV notification; with "until": V, for the next one whose
// present-value is V; with "flags": F, for the next one whose status-flags
// octet is F: 1 in-alarm, 2 fault, 4 overridden, 8 out-of-service).
'use strict';
const path = require('path');

const modules = process.env.BACNET_PEER_MODULES;
const [library, ownPort, target, broadcast, stepsText] = process.argv.slice(2);
const steps = JSON.parse(stepsText);
const report = (line) => console.log(JSON.stringify(line));

let client;
let Tag;
let call;
if (library === 'bacnet-js') {
  const m = require(path.join(modules, '@bacnet-js/client'));
  const Bacnet = m.default || m;
  Tag = require(path.join(modules, '@bacnet-js/client/dist/lib/enum')).ApplicationTag;
  client = new Bacnet({ port: Number(ownPort), apduTimeout: 6000, broadcastAddress: broadcast });
  call = (name, ...args) => client[name](...args);
} else {
  const Bacnet = require(path.join(modules, 'node-bacnet'));
  Tag = Bacnet.enum.ApplicationTag;
  client = new Bacnet({ port: Number(ownPort), apduTimeout: 6000, broadcastAddress: broadcast });
  call = (name, ...args) => new Promise((resolve, reject) =>
    client[name](...args, (err, value) => (err ? reject(err) : resolve(value))));
}
const receiver = library === 'bacnet-js' ? { address: target } : target;
const deadline = setTimeout(() => { report({ op: 'timeout' }); process.exit(1); }, 60000);
const nextEvent = (name) => new Promise((resolve) => client.once(name, resolve));
const simple = (v) => (v && typeof v === 'object' && 'value' in v ? v.value : v);

async function run(step) {
  const id = { type: step.type, instance: step.instance };
  switch (step.op) {
    case 'whois': {
      const iAm = nextEvent('iAm');
      client.whoIs();
      const device = await iAm;
      const p = device.payload;
      return { deviceId: p.deviceId, maxApdu: p.maxApdu };
    }
    case 'read': {
      const options = step.index === undefined ? {} : { arrayIndex: step.index };
      const answer = await call('readProperty', receiver, id, step.property, options);
      return answer.values.map(simple);
    }
    case 'write': {
      const value = typeof step.value === 'string' ? Number(step.value) : step.value;
      await (library === 'bacnet-js'
        ? client.writeProperty(receiver, id, step.property,
                               [{ type: Tag[step.tag], value }], {})
        : call('writeProperty', receiver, id, step.property,
               [{ type: Tag[step.tag], value }], {}));
      return 'ack';
    }
    case 'subscribe':
      await (library === 'bacnet-js'
        ? client.subscribeCov(receiver, id, 7, false, false, step.lifetime)
        : new Promise((resolve, reject) => client.subscribeCov(
          receiver, id, 7, false, false, step.lifetime, {},
          (err) => (err ? reject(err) : resolve()))));
      return 'ack';
    case 'notification': {
      // With "until" or "flags", notifications are taken until one carries
      // that present-value or status-flags (a retried subscription brings a
      // second initial one).
      const has = (values, property, match) => values.some(([id, v]) => id === property && match(v));
      for (;;) {
        const n = await nextEvent('covNotifyUnconfirmed');
        const values = n.payload.values.map((v) => [v.property.id, simple(v.value[0])]);
        if ((step.until === undefined || has(values, 85, (v) => v === step.until)) &&
            (step.flags === undefined || has(values, 111, (v) => v.value[0] === step.flags))) {
          return values;
        }
      }
    }
    default:
      throw new Error(`unknown step ${step.op}`);
  }
}

client.on('error', (err) => { report({ op: 'error', error: err.message }); process.exit(1); });
const start = async () => {
  for (const step of steps) {
    try {
      report({ op: step.op, value: await run(step) });
    } catch (err) {
      report({ op: step.op, error: err.message });
    }
  }
  clearTimeout(deadline);
  client.close();
};
client.on('listening', start);
