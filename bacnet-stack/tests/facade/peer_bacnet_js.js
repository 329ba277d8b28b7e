// @bacnet-js/client against the test host: Who-Is, ReadProperty,
// ReadPropertyMultiple, WriteProperty and SubscribeCOV with its initial
// notification.  Prints one JSON line per step for the test to check.
//   usage: node peer_bacnet_js.js OWN_PORT HOST_PORT
'use strict';
const path = require('path');

const modules = process.env.BACNET_PEER_MODULES;
const Bacnet = require(path.join(modules, '@bacnet-js/client')).default ||
    require(path.join(modules, '@bacnet-js/client'));
const { ApplicationTag } = require(path.join(modules, '@bacnet-js/client/dist/lib/enum'));

const [ownPort, hostPort] = process.argv.slice(2);
const target = { address: `127.0.0.1:${hostPort}` };
const client = new Bacnet({ interface: '127.0.0.1', port: Number(ownPort), apduTimeout: 3000,
                            broadcastAddress: '127.0.0.1' });
const report = (step, value) => console.log(JSON.stringify({ step, value }));
const deadline = setTimeout(() => { report('timeout', true); process.exit(1); }, 30000);

const nextEvent = (name) => new Promise((resolve) => client.once(name, resolve));

client.on('error', (err) => { report('error', err.message); process.exit(1); });
client.on('listening', async () => {
  try {
    const iAm = nextEvent('iAm');
    client.whoIs(target, { lowLimit: 1234, highLimit: 1234 });
    const device = await iAm;
    report('iAm', device.payload.deviceId);
    const name = await client.readProperty(target, { type: 8, instance: 1234 }, 77);
    report('deviceName', name.values[0].value);
    const pv = await client.readProperty(target, { type: 0, instance: 0 }, 85);
    report('aiValue', pv.values[0].value);
    const rpm = await client.readPropertyMultiple(target, [
      { objectId: { type: 2, instance: 2 }, properties: [{ id: 85 }, { id: 77 }] }]);
    const props = rpm.values[0].values;
    report('rpm', props.map((p) => [p.id, p.value[0].value]));
    await client.writeProperty(target, { type: 2, instance: 1 }, 85,
                               [{ type: ApplicationTag.REAL, value: 44.5 }], { priority: 8 });
    const back = await client.readProperty(target, { type: 2, instance: 1 }, 85);
    report('written', back.values[0].value);
    let refused = null;
    try {
      await client.writeProperty(target, { type: 0, instance: 0 }, 85,
                                 [{ type: ApplicationTag.REAL, value: 1 }], {});
    } catch (err) { refused = err.message; }
    report('refused', refused);
    const notification = nextEvent('covNotifyUnconfirmed');
    await client.subscribeCov(target, { type: 2, instance: 0 }, 21, false, false, 120);
    const cov = await notification;
    report('cov', cov.payload.values.map((v) => [v.property.id, v.value[0].value]));
    clearTimeout(deadline);
    client.close();
  } catch (err) {
    report('error', err.message);
    process.exit(1);
  }
});
