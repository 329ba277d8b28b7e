// Rows of bacnet-bench's datagram table for baseline.js: a whole BACnet/IP
// datagram parsed with @bacnet-js/client's bvlc, npdu, apdu and service
// decoders, and built with its encoders, the way its client does.
'use strict';
const path = require('path');

module.exports = (modules) => {
  const lib = path.join(modules, '@bacnet-js/client/dist/lib');
  const bvlc = require(path.join(lib, 'bvlc'));
  const npdu = require(path.join(lib, 'npdu'));
  const apdu = require(path.join(lib, 'apdu'));
  const services = require(path.join(lib, 'services'));
  const { ASN1_ARRAY_ALL } = require(path.join(lib, 'enum'));

  // Header decoders in front of one service decoder; returns the service's
  // result so that nothing is optimised away.
  const parse = (b, header, service) => {
    const link = bvlc.decode(b, 0);
    const net = npdu.decode(b, link.len);
    let offset = link.len + net.len;
    const head = header(b, offset);
    offset += head.len;
    return service(b, offset, b.length - offset);
  };
  const confirmed = (b, o) => apdu.decodeConfirmedServiceRequest(b, o);
  const unconfirmed = (b, o) => apdu.decodeUnconfirmedServiceRequest(b, o);
  const complex = (b, o) => apdu.decodeComplexAck(b, o);

  // The client's order: BVLC room, NPDU, APDU header, service, BVLC last.
  const build = (e, func, control, body) => {
    e.offset = 4;
    npdu.encode(e, control);
    body(e);
    bvlc.encode(e.buffer, func, e.offset);
  };
  const object = { type: 0, instance: 1 };
  const refs = [];
  for (let i = 0; i < 20; ++i) refs.push({ id: 0x40 + i, index: ASN1_ARRAY_ALL });

  return {
    'dgram-who-is': {
      decode: (b) => parse(b, unconfirmed, services.WhoIs.decode),
      encode: (e) => build(e, 10, 0, (x) => {
        apdu.encodeUnconfirmedServiceRequest(x, 0x10, 8);
        services.WhoIs.encode(x, 1, 100);
      }),
    },
    'dgram-read-property': {
      decode: (b) => parse(b, confirmed, services.ReadProperty.decode),
      encode: (e) => build(e, 10, 4, (x) => {
        apdu.encodeConfirmedServiceRequest(x, 0, 12, 0, 5, 1, 0, 0);
        services.ReadProperty.encode(x, 0, 1, 85, ASN1_ARRAY_ALL);
      }),
    },
    'dgram-rpm-20': {
      decode: (b) => parse(b, confirmed, services.ReadPropertyMultiple.decode),
      encode: (e) => build(e, 10, 4, (x) => {
        apdu.encodeConfirmedServiceRequest(x, 0, 14, 0, 5, 1, 0, 0);
        services.ReadPropertyMultiple.encode(x, [{ objectId: object, properties: refs }]);
      }),
    },
    'dgram-write-property-real': {
      decode: (b) => parse(b, confirmed, services.WriteProperty.decode),
      encode: (e) => build(e, 10, 4, (x) => {
        apdu.encodeConfirmedServiceRequest(x, 0, 15, 0, 5, 1, 0, 0);
        services.WriteProperty.encode(x, 2, 1, 85, ASN1_ARRAY_ALL, 8, [{ type: 4, value: 72.5 }]);
      }),
    },
    'dgram-read-property-ack': {
      decode: (b) => parse(b, complex, services.ReadProperty.decodeAcknowledge),
      encode: (e) => build(e, 10, 0, (x) => {
        apdu.encodeComplexAck(x, 0x30, 12, 1);
        services.ReadProperty.encodeAcknowledge(x, object, 85, ASN1_ARRAY_ALL, [{ type: 4, value: 42 }]);
      }),
    },
    'dgram-i-am': {
      decode: (b) => parse(b, unconfirmed, services.IAm.decode),
      encode: (e) => build(e, 11, 0, (x) => {
        apdu.encodeUnconfirmedServiceRequest(x, 0x10, 0);
        services.IAm.encode(x, 1234, 1476, 3, 5);
      }),
    },
  };
};
