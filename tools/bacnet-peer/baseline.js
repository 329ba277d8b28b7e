// Baseline of bacnet-bench: decodes and encodes the benchmark's rows with
// the service codecs of @bacnet-js/client, on the same octets as the stack.
// Reads {"seconds": s, "rows": [{"name", "hex"}]} on standard input and
// prints one JSON line per row: name, decodes and encodes per second, and
// whether the library's encoding gave the input octets back.
'use strict';
const path = require('path');
const fs = require('fs');

const modules = process.env.BACNET_JS_MODULES || path.join(__dirname, 'node_modules');
const services = require(path.join(modules, '@bacnet-js/client/dist/lib/services'));

// Per row: the decoder, and an encoder fed with what the decoder returned.
const codecs = {
  'read-property': {
    decode: (b) => services.ReadProperty.decode(b, 0, b.length),
    encode: (e, d) => services.ReadProperty.encode(e, d.objectId.type, d.objectId.instance,
                                                   d.property.id, d.property.index),
  },
  'rpm-20': {
    decode: (b) => services.ReadPropertyMultiple.decode(b, 0, b.length),
    encode: (e, d) => services.ReadPropertyMultiple.encode(e, d.properties),
  },
  'write-property-real': {
    decode: (b) => services.WriteProperty.decode(b, 0, b.length),
    encode: (e, d) => services.WriteProperty.encode(e, d.objectId.type, d.objectId.instance,
                                                    d.value.property.id, d.value.property.index,
                                                    d.value.priority, d.value.value),
  },
  'unconfirmed-cov': {
    decode: (b) => services.CovNotify.decode(b, 0, b.length),
    encode: (e, d) => services.CovNotify.encode(e, d.subscriberProcessId, d.initiatingDeviceId.instance,
                                                d.monitoredObjectId, d.timeRemaining, d.values),
  },
  'rpm-ack-10': {
    decode: (b) => services.ReadPropertyMultiple.decodeAcknowledge(b, 0, b.length),
    // The encoder takes results as {property: {id, index}, value}.
    encode: (e, d) => services.ReadPropertyMultiple.encodeAcknowledge(e, d.shaped || (d.shaped =
        d.values.map((r) => ({ objectId: r.objectId, values: r.values.map((v) => ({
          property: { id: v.id, index: v.index }, value: v.value })) })))),
  },
};

// The whole-datagram rows of the link layer.
Object.assign(codecs, require('./link_baseline.js')(modules));

function rate(seconds, fn) {
  let count = 0;
  const end = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
  const start = process.hrtime.bigint();
  let now = start;
  while (now < end) {
    for (let i = 0; i < 256; ++i) fn();
    count += 256;
    now = process.hrtime.bigint();
  }
  return count / (Number(now - start) / 1e9);
}

const input = JSON.parse(fs.readFileSync(0, 'utf8'));
for (const row of input.rows) {
  const codec = codecs[row.name];
  const octets = Buffer.from(row.hex.replace(/ /g, ''), 'hex');
  const decoded = codec.decode(octets);
  const out = { buffer: Buffer.alloc(1476), offset: 0 };
  codec.encode(out, decoded);
  const same = out.buffer.subarray(0, out.offset).equals(octets);
  const decodes = rate(input.seconds, () => codec.decode(octets));
  const encodes = rate(input.seconds, () => {
    out.offset = 0;
    codec.encode(out, decoded);
  });
  console.log(JSON.stringify({ name: row.name, decodes, encodes, same }));
}
