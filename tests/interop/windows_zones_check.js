// Checks the Clock page's zone keys against CLDR's Windows zone table (cldr-core,
// supplemental/windowsZones.json): every key must be a Windows zone id, and the IANA zone we take
// for it must be one that CLDR maps from that id.
//
//   node windows_zones_check.js ZONES.tsv     (lines: "<windows id>\t<iana zone>")
'use strict';
const fs = require('fs');
const table = require('cldr-core/supplemental/windowsZones.json');

const byWindowsId = new Map();
for (const entry of table.supplemental.windowsZones.mapTimezones) {
  const zone = entry.mapZone;
  const zones = byWindowsId.get(zone._other) || new Set();
  for (const iana of zone._type.split(' ')) zones.add(iana);
  byWindowsId.set(zone._other, zones);
}

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((line) => line.length > 0);
const faults = [];
for (const line of lines) {
  const [key, iana] = line.split('\t');
  const zones = byWindowsId.get(key);
  if (!zones) faults.push(`${key}: no Windows zone id`);
  else if (!zones.has(iana)) faults.push(`${key}: ${iana} is not one of ${[...zones].join(' ')}`);
}
console.log(JSON.stringify({ checked: lines.length, faults }));
process.exit(lines.length > 0 && faults.length === 0 ? 0 : 1);
