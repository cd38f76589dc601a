// Checks Marshall monitor frames with the crc package's CRC-16/MODBUS: each line of the file
// named by the argument is a frame in hex; the answer line is "ok" when the frame's CRC field
// (bytes 9 and 10, low byte first) equals crc16modbus of the frame with that field at 0, else
// "bad <expected>".
const fs = require('fs');
const { crc16modbus } = require('crc');

for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const frame = Buffer.from(line.trim().replace(/ /g, ''), 'hex');
  const stored = frame[9] | (frame[10] << 8);
  const zeroed = Buffer.from(frame);
  zeroed[9] = 0;
  zeroed[10] = 0;
  const expected = crc16modbus(zeroed);
  console.log(stored === expected ? 'ok' : `bad ${expected.toString(16)}`);
}
