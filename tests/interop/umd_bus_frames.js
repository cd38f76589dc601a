// node-emberplus's S101 codec as the other end of the UMD bus: it unframes our frames (one hex
// frame a line in the file) with its own decoder and checks their CRC, and frames the mute
// message (FF 81 02) a display sends. Output: one line per input frame, "ok <payload hex>" or
// "bad <frame hex>", then "mute <frame hex>".
//
//   node umd_bus_frames.js FRAMES-FILE
'use strict';
const fs = require('fs');
const { SmartBuffer } = require('smart-buffer');
const { S101Codec } = require('node-emberplus/lib/socket/s101.codec');

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.trim() !== '');
const out = [];
for (const line of lines) {
    const codec = new S101Codec();
    let seen = null;
    // The codec hands a whole unescaped frame (payload and CRC) to handleFrame.
    codec.handleFrame = (frame) => { seen = Buffer.from(frame.toBuffer()); };
    codec.decodeBuffer(Buffer.from(line.trim(), 'hex'));
    if (seen && seen.length >= 3 && S101Codec.validateFrame(seen))
        out.push('ok ' + seen.slice(0, seen.length - 2).toString('hex'));
    else
        out.push('bad ' + line.trim());
}
// The mute message, escaped as the codec's finalizeBuffer expects, then its CRC and end.
const mute = new SmartBuffer();
mute.writeUInt8(0xFE);
mute.writeUInt8(0xFD);
mute.writeUInt8(0xFF ^ 0x20);
mute.writeUInt8(0x81);
mute.writeUInt8(0x02);
out.push('mute ' + S101Codec.finalizeBuffer(mute).toString('hex'));
process.stdout.write(out.join('\n') + '\n');
