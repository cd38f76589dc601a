// Frames node-emberplus's S101 codec makes of Ember+ payloads: one line of hex payload in, one
// line out with the codec's frames (encodeBER) as hex, separated by blanks.
//
//   node s101_frames.js PAYLOADS-FILE
'use strict';
const fs = require('fs');
const { S101Codec } = require('node-emberplus/lib/socket/s101.codec');

const codec = new S101Codec();
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.trim() !== '');
const out = lines.map((line) => codec.encodeBER(Buffer.from(line.trim(), 'hex')).map((frame) => frame.toString('hex')).join(' '));
process.stdout.write(out.join('\n') + '\n');
