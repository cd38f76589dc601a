// Writes panel XML commands with xmlbuilder2: one input line (JSON) per document, one output line
// (the document's UTF-8 bytes in hex) per input line.
//
// Input: {"decl": bool, "elements": [node, ...]} with node = {"name": text, "attrs": {name:
// value}, "text": text, "cdata": text, "children": [node, ...]}. One element with "decl" is written
// as a document with its XML declaration; otherwise the elements are written as a fragment (a
// panel sends several top-level elements in one message). The writer escapes "&", "<", ">" and
// quotes, and writes carriage returns in texts and tabs and line feeds in attributes as
// character references.
'use strict';
const fs = require('fs');
const { create, fragment } = require('xmlbuilder2');

function build(parent, node) {
  const element = parent.ele(node.name, node.attrs || {});
  if (node.text !== undefined) element.txt(node.text);
  if (node.cdata !== undefined) element.dat(node.cdata);
  for (const child of node.children || []) build(element, child);
}

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.length > 0);
for (const line of lines) {
  const description = JSON.parse(line);
  let xml;
  if (description.decl && description.elements.length === 1) {
    const document = create().dec({ version: '1.0', encoding: 'UTF-8' });
    build(document, description.elements[0]);
    xml = document.end({ headless: false, prettyPrint: false });
  } else {
    const parts = fragment();
    for (const node of description.elements) build(parts, node);
    xml = parts.end({ prettyPrint: false });
  }
  process.stdout.write(Buffer.from(xml, 'utf8').toString('hex') + '\n');
}
