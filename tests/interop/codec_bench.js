// The outside codecs timed on the same messages as bench/codec_side_by_side_bench.cpp times ours:
//
//   node codec_bench.js ROUNDS [WARM_UP_ROUNDS]
//
// glow: node-emberplus encoding a tree of one node with 10,000 integer parameters (identifier,
//       value, minimum, maximum, read-write access) and decoding those octets again;
// swp08: probel-swp-08 building 10,000 crosspoint connect messages (command 0x02) framed;
// tsl5: tsl-umd-v5 building 10,000 framed TSL 5.0 display packets.
//
// Prints one JSON object: the median milliseconds of each over ROUNDS rounds (after
// WARM_UP_ROUNDS untimed ones, so the compiler's first passes are not timed), and the octets of
// one glow message, one swp08 message and one tsl5 packet in hex (so the caller can check that
// both sides build the same message).
'use strict';
const { EmberServer, EmberLib } = require('node-emberplus');
const BER = require('node-emberplus/lib/ber');
const message = require('probel-swp-08/utils/message');
const TSL5 = require('tsl-umd-v5');

const rounds = Number(process.argv[2] || 5);
const warmUpRounds = Number(process.argv[3] || 0);
const kParameters = 10000;
const kMessages = 10000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timed(body) {
  const times = [];
  let last;
  for (let r = 0; r < warmUpRounds; r++)
    last = body();
  for (let r = 0; r < rounds; r++) {
    const start = process.hrtime.bigint();
    last = body();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return { ms: median(times), last };
}

function glowTree() {
  const children = [];
  for (let i = 0; i < kParameters; i++)
    children.push({ identifier: `Gain ${String(i).padStart(5, '0')}`, type: 'integer', value: i - 5000,
                    minimum: -32768, maximum: 32767, access: 'readWrite' });
  return EmberServer.createTreeFromJSON([{ identifier: 'Parameters', children }]);
}

function glowEncode(tree) {
  const writer = new BER.ExtendedWriter();
  tree.encode(writer);
  return writer.buffer;
}

// Destination i % 1024, source (i * 7) % 1024, matrix 0 level 0: command 0x02 with its
// multiplier byte (the high bits of both numbers), as the standard connect carries them.
function swp08Data(i) {
  const destination = i % 1024;
  const source = (i * 7) % 1024;
  const multiplier = ((destination >> 7) << 4) | (source >> 7);
  return Buffer.from([0x00, multiplier, destination & 0x7f, source & 0x7f]);
}

function tslTally(i) {
  return { screen: 0, index: i % 1000, display: { rh_tally: 1, text_tally: 2, lh_tally: 3, brightness: 3,
                                                 text: `Cam ${i % 1000}` } };
}

const tree = glowTree();
const encoded = glowEncode(tree);
const encode = timed(() => glowEncode(tree));
const decode = timed(() => EmberLib.decodeBuffer(encoded));
const decodedChildren = decode.last.getChildren()[0].getChildren().length;

const swp08 = timed(() => {
  let bytes = 0;
  for (let i = 0; i < kMessages; i++)
    bytes += message(0x02, swp08Data(i)).length;
  return bytes;
});

const umd = new TSL5();
const tsl5 = timed(() => {
  let bytes = 0;
  for (let i = 0; i < kMessages; i++)
    bytes += umd.constructPacket(tslTally(i), true).length;
  return bytes;
});

process.stdout.write(JSON.stringify({
  glow_encode_ms: encode.ms, glow_decode_ms: decode.ms, glow_bytes: encoded.length,
  glow_decoded_parameters: decodedChildren, glow_hex: encoded.toString('hex'),
  swp08_ms: swp08.ms, swp08_hex: message(0x02, swp08Data(1234)).toString('hex'),
  tsl5_ms: tsl5.ms, tsl5_hex: umd.constructPacket(tslTally(1234), true).toString('hex'),
}) + '\n', () => process.exit(0));
