// node-bacnet against the test host: Who-Is, ReadProperty,
// ReadPropertyMultiple and WriteProperty.  Prints one JSON line per step.
//   usage: node peer_node_bacnet.js OWN_PORT HOST_PORT
'use strict';
const path = require('path');

const Bacnet = require(path.join(process.env.BACNET_PEER_MODULES, 'node-bacnet'));

const [ownPort, hostPort] = process.argv.slice(2);
const target = `127.0.0.1:${hostPort}`;
const client = new Bacnet({ interface: '127.0.0.1', port: Number(ownPort), apduTimeout: 3000,
                            broadcastAddress: '127.0.0.1' });
const report = (step, value) => console.log(JSON.stringify({ step, value }));
const deadline = setTimeout(() => { report('timeout', true); process.exit(1); }, 30000);

const call = (fn, ...args) => new Promise((resolve, reject) =>
  fn.call(client, ...args, (err, value) => (err ? reject(err) : resolve(value))));

client.on('error', (err) => { report('error', err.message); process.exit(1); });
client.on('listening', async () => {
  try {
    const iAm = new Promise((resolve) => client.once('iAm', resolve));
    client.whoIs(target, { lowLimit: 1234, highLimit: 1234 });
    const device = await iAm;
    report('iAm', device.payload.deviceId);
    const name = await call(client.readProperty, target, { type: 8, instance: 1234 }, 77, {});
    report('deviceName', name.values[0].value);
    const pv = await call(client.readProperty, target, { type: 3, instance: 0 }, 85, {});
    report('biValue', pv.values[0].value);
    const rpm = await call(client.readPropertyMultiple, target, [
      { objectId: { type: 2, instance: 0 }, properties: [{ id: 85 }, { id: 77 }] }], {});
    report('rpm', rpm.values[0].values.map((p) => [p.id, p.value[0].value]));
    await call(client.writeProperty, target, { type: 5, instance: 1 }, 85,
               [{ type: Bacnet.enum.ApplicationTag.ENUMERATED, value: 0 }], { priority: 10 });
    const back = await call(client.readProperty, target, { type: 5, instance: 1 }, 85, {});
    report('written', back.values[0].value);
    clearTimeout(deadline);
    client.close();
  } catch (err) {
    report('error', err.message);
    process.exit(1);
  }
});
