// Glow messages between node-emberplus and our codec.
//
//   node glow_codec.js encode            one line of hex: node-emberplus's encoding of a provider
//                                        tree (nodes, integer, real, enum and string parameters,
//                                        a 16x16 matrix with connections)
//   node glow_codec.js decode FILE       one line per hex line of FILE: what
//                                        EmberLib.decodeBuffer reads from it, as a compact text
'use strict';
const fs = require('fs');
const { EmberServer, EmberLib } = require('node-emberplus');
const BER = require('node-emberplus/lib/ber');

function encodeTree() {
  const tree = EmberServer.createTreeFromJSON([{
    identifier: 'Studio',
    children: [
      { identifier: 'Gain', type: 'integer', value: -12, access: 'readWrite', minimum: -64, maximum: 12 },
      { identifier: 'Level', type: 'real', value: 0.25, access: 'readWrite' },
      { identifier: 'Mode', type: 'enum', value: 1, access: 'readWrite', enumeration: 'Off\nOn' },
      { identifier: 'Label', type: 'string', value: 'Cam 1', access: 'readWrite' },
      { identifier: 'Router', targetCount: 16, sourceCount: 16,
        connections: { 0: { target: 0, sources: [3] }, 5: { target: 5, sources: [7] } } },
    ],
  }]);
  const writer = new BER.ExtendedWriter();
  tree.encode(writer);
  return writer.buffer.toString('hex');
}

function describe(element) {
  const parts = [];
  const kind = element.constructor.name;
  const where = element.path != null && element.path !== '' ? element.path : element.number;
  parts.push(`${kind}(${where})`);
  const c = element.contents || {};
  if (c.identifier != null) parts.push(`id=${c.identifier}`);
  if (c.value != null) parts.push(`value=${typeof c.value === 'object' ? JSON.stringify(c.value) : c.value}`);
  if (element.isCommand && element.isCommand()) {
    parts.push(`command=${element.number}`);
    if (element.fieldFlags != null) parts.push(`mask=${element.fieldFlags}`);
  }
  if (element.connections) {
    for (const t of Object.keys(element.connections)) {
      const conn = element.connections[t];
      parts.push(`conn=${conn.target}:[${(conn.sources || []).join(',')}]:op${conn.operation == null ? '-' : conn.operation}`);
    }
  }
  const children = element.getChildren ? element.getChildren() : null;
  if (children) parts.push(`{${children.map(describe).join(' ')}}`);
  return parts.join(' ');
}

const mode = process.argv[2];
if (mode === 'encode') {
  process.stdout.write(encodeTree() + '\n');
} else if (mode === 'decode') {
  const lines = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter((l) => l.trim() !== '');
  const out = lines.map((line) => {
    const root = EmberLib.decodeBuffer(Buffer.from(line.trim(), 'hex'));
    const elements = root.getChildren ? (root.getChildren() || []) : [root];
    return elements.map(describe).join(' | ');
  });
  process.stdout.write(out.join('\n') + '\n');
} else {
  process.stderr.write('usage: glow_codec.js encode | decode FILE\n');
  process.exit(2);
}
