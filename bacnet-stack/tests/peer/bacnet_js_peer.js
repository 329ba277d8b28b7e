// Test peer: @bacnet-js/client sends Who-Is, ReadProperty,
// ReadPropertyMultiple, WriteProperty and SubscribeCOV to one loopback
// address and exits once every confirmed request has timed out.
//   usage: node bacnet_js_peer.js OWN_ADDRESS OWN_PORT TARGET_ADDRESS:PORT
// The modules are those of tools/bacnet-peer (BACNET_JS_MODULES overrides).
'use strict';
const path = require('path');

const modules = process.env.BACNET_JS_MODULES ||
    path.join(__dirname, '..', '..', '..', 'tools', 'bacnet-peer', 'node_modules');
const Bacnet = require(path.join(modules, '@bacnet-js/client')).default ||
    require(path.join(modules, '@bacnet-js/client'));
const { ApplicationTag } = require(path.join(modules, '@bacnet-js/client/dist/lib/enum'));

const [ownAddress, ownPort, target] = process.argv.slice(2);
const client = new Bacnet({ interface: ownAddress, port: Number(ownPort), apduTimeout: 300,
                            broadcastAddress: ownAddress });
const receiver = { address: target };
const object = { type: 2, instance: 1 };  // analog-value 1

client.on('error', (err) => { console.error(err.message); process.exit(1); });
client.on('listening', async () => {
  client.whoIs(receiver, { lowLimit: 1, highLimit: 100 });
  const requests = [
    client.readProperty(receiver, object, 85),
    client.readPropertyMultiple(receiver, [{ objectId: object, properties: [{ id: 85 }, { id: 77 }] }]),
    client.writeProperty(receiver, object, 85, [{ type: ApplicationTag.REAL, value: 21.5 }],
                         { priority: 8 }),
    client.subscribeCov(receiver, object, 18, false, true, 300),
  ];
  await Promise.allSettled(requests);
  client.close();
});
