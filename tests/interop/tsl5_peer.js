// A TSL UMD 5.0 peer made of the tsl-umd-v5 package: it decodes what arrives on its UDP and TCP
// listeners and sends tallies when told to on its standard input.
//
//   node tsl5_peer.js UDP-PORT TCP-PORT
//
// Out, one line each: "ready" once listening; "message <index> <rh> <text> <lh> <brightness>
// <control data> <text...>" for every packet decoded.
// In: "udp PORT INDEX TEXT..." or "tcp PORT INDEX TEXT..." sends a tally (red on the right,
// green in the text, amber on the left) to 127.0.0.1:PORT; "sent" follows.
'use strict';
const readline = require('readline');
const TSL5 = require('tsl-umd-v5');

const [udpPort, tcpPort] = process.argv.slice(2).map(Number);
const umd = new TSL5();
umd.on('message', (tally) => {
    const d = tally.display;
    process.stdout.write(['message', tally.index, d.rh_tally, d.text_tally, d.lh_tally, d.brightness,
                          d.control_data, d.text].join(' ') + '\n');
});
umd.listenUDP(udpPort);
umd.listenTCP(tcpPort);

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
    const [how, port, index, ...words] = line.split(' ');
    const tally = { screen: 0, index: Number(index),
                    display: { rh_tally: 1, text_tally: 2, lh_tally: 3, brightness: 3, text: words.join(' ') } };
    if (how === 'udp')
        umd.sendTallyUDP('127.0.0.1', Number(port), tally);
    else if (how === 'tcp')
        umd.sendTallyTCP('127.0.0.1', Number(port), tally);
    process.stdout.write('sent\n');
});
input.on('close', () => process.exit(0));
setTimeout(() => process.stdout.write('ready\n'), 200);
