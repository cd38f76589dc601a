// The label exchange's S101 framing checked against node-emberplus's S101Codec.
//
//   node label_exchange_s101.js FILE
//
// Each line of FILE is "frame HEX" (a payload: answered with the frame the codec's escaping and
// finalizeBuffer make of it) or "check HEX" (a frame from FE to FF: answered "ok" when the
// codec's validateFrame accepts its unescaped bytes, the CRC residue 0xF0B8, else "bad").
'use strict';
const fs = require('fs');
const { SmartBuffer } = require('smart-buffer');
const { S101Codec } = require('node-emberplus/lib/socket/s101.codec');

function frame(payload) {
    const buffer = new SmartBuffer();
    buffer.writeUInt8(0xFE);
    for (const b of payload) {
        if (b < 0xF8) {
            buffer.writeUInt8(b);
        } else {
            buffer.writeUInt8(0xFD);
            buffer.writeUInt8(b ^ 0x20);
        }
    }
    return S101Codec.finalizeBuffer(buffer);
}

function check(bytes) {
    if (bytes.length < 2 || bytes[0] !== 0xFE || bytes[bytes.length - 1] !== 0xFF)
        return false;
    const content = [];
    for (let i = 1; i < bytes.length - 1; i++)
        content.push(bytes[i] === 0xFD ? bytes[++i] ^ 0x20 : bytes[i]);
    return S101Codec.validateFrame(Buffer.from(content));
}

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.trim() !== '');
const out = lines.map((line) => {
    const [what, hex] = line.trim().split(' ');
    const bytes = Buffer.from(hex || '', 'hex');
    return what === 'frame' ? frame(bytes).toString('hex') : (check(bytes) ? 'ok' : 'bad');
});
process.stdout.write(out.join('\n') + '\n');
