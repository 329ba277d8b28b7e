// A COV subscriber of the gateway through @bacnet-js/client: subscribes to
// one object's present-value (unconfirmed notifications, 300 s) and prints
// one JSON line per event, in the order received:
//   {"op":"subscribed"}                        the Simple-ACK
//   {"op":"notification","value":V,"flags":F}  each notification (F: the
//                                              status-flags octet)
//   {"op":"read","value":V}                    on SIGUSR2: present-value
//                                              read by ReadProperty
// The read's answer comes on the socket the notifications come on, after
// every notification the gateway sent before it.
//   usage: node cov_subscriber.js MODULES OWN_PORT TARGET_IP BROADCAST TYPE INSTANCE
'use strict';
const path = require('path');

const [modules, ownPort, target, broadcast, type, instance] = process.argv.slice(2);
const m = require(path.join(modules, '@bacnet-js/client'));
const Bacnet = m.default || m;
const client = new Bacnet({ port: Number(ownPort), apduTimeout: 6000, broadcastAddress: broadcast });
const receiver = { address: target };
const object = { type: Number(type), instance: Number(instance) };
const report = (line) => console.log(JSON.stringify(line));
const simple = (v) => (v && typeof v === 'object' && 'value' in v ? v.value : v);
// Ends by itself should the test not stop it.
setTimeout(() => { report({ op: 'timeout' }); process.exit(1); }, 120000);

client.on('covNotifyUnconfirmed', (n) => {
  const line = { op: 'notification' };
  for (const v of n.payload.values) {
    const value = simple(v.value[0]);
    if (v.property.id === 85) line.value = value;
    if (v.property.id === 111) line.flags = value.value[0];
  }
  report(line);
});
client.on('error', (err) => { report({ op: 'error', error: err.message }); process.exit(1); });
process.on('SIGUSR2', async () => {
  try {
    const answer = await client.readProperty(receiver, object, 85, {});
    report({ op: 'read', value: simple(answer.values[0]) });
  } catch (err) {
    report({ op: 'read', error: err.message });
  }
});
client.on('listening', async () => {
  try {
    await client.subscribeCov(receiver, object, 7, false, false, 300);
    report({ op: 'subscribed' });
  } catch (err) {
    report({ op: 'subscribed', error: err.message });
  }
});
