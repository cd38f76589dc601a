// An Ember+ provider (node-emberplus EmberServer) for the gadget connector's tests, on a free
// loopback port. It prints "port N" once it listens, then one line per event:
//   value PATH VALUE          a consumer set a parameter
//   matrix-change JSON        a connection of the matrix changed
//   invoke JSON               a consumer invoked the function Recall (0.5) with these values
//   sum JSON                  a consumer invoked the function Sum (0.6, two integers) with these
//                             values
//   subscribe PATH            a consumer subscribed to an element (a parameter of "Channels":
//   unsubscribe PATH          1.0 to 1.39), or ended its subscription
// and takes commands on its standard input:
//   set PATH VALUE            the provider changes a parameter itself (numbers stay numbers)
//   connect TARGET SOURCE     the provider sets a connection of its matrix itself (its
//                             subscribers are told)
//   stop                      says "stopped" and ends (its sockets close)
'use strict';
const net = require('net');
const readline = require('readline');
const { EmberServer, EmberServerEvent } = require('node-emberplus');

const long = 'x'.repeat(1500);
const routerConnections = {};
for (let target = 0; target < 16; target++) {
  routerConnections[target] = { target, sources: target === 0 ? [3] : target === 5 ? [7] : [] };
}  // a description that makes the tree's answer exceed one package
// A node with more parameters than a list shows at once: Ch01 to Ch40 (1.0 to 1.39).
const channels = [];
for (let i = 1; i <= 40; i++) {
  const identifier = `Ch${String(i).padStart(2, '0')}`;
  channels.push({ identifier, type: 'integer', value: i, access: 'readWrite', minimum: 0, maximum: 100 });
}
const tree = EmberServer.createTreeFromJSON([{
  identifier: 'Studio',
  description: long,
  children: [
    { identifier: 'Gain', type: 'integer', value: -12, access: 'readWrite', minimum: -64, maximum: 12 },
    { identifier: 'Level', type: 'real', value: 0.25, access: 'readWrite', minimum: 0, maximum: 1 },
    { identifier: 'Mode', type: 'enum', value: 1, access: 'readWrite', enumeration: 'Off\nOn\nAuto' },
    { identifier: 'Label', type: 'string', value: 'Cam 1', access: 'readWrite' },
    // Every target needs its connection entry: the server refuses takes on targets without one.
    { identifier: 'Router', targetCount: 16, sourceCount: 16, connections: routerConnections },
    {
      identifier: 'Recall',
      arguments: [{ type: 1, name: 'Level' }, { type: 3, name: 'Label' }],
      func: (args) => {
        process.stdout.write(`invoke ${JSON.stringify(args.map((a) => a.value))}\n`);
        return [];
      },
    },
    {
      identifier: 'Sum',
      arguments: [{ type: 1, name: 'Left' }, { type: 1, name: 'Right' }],
      func: (args) => {
        process.stdout.write(`sum ${JSON.stringify(args.map((a) => a.value))}\n`);
        return [];
      },
    },
  ],
}, {
  identifier: 'Channels',
  children: channels,
}]);

// EmberServer takes port 0 for its default (9000): ask the system for a free port first.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

let server = null;
function start(port) {
server = new EmberServer({ host: '127.0.0.1', port, tree });
server.on(EmberServerEvent.ERROR, (e) => process.stderr.write(`error ${e}\n`));
server.on(EmberServerEvent.CLIENT_ERROR, (e) => process.stderr.write(`client error ${e.error}\n`));
server.on(EmberServerEvent.VALUE_CHANGE, (parameter) => {
  process.stdout.write(`value ${parameter.getPath()} ${parameter.contents.value}\n`);
});
server.on(EmberServerEvent.MATRIX_CHANGE, (info) => {
  process.stdout.write(`matrix-change ${JSON.stringify(info)}\n`);
});
// The server reports a consumer's commands as texts "subscribe to ID(path: P) from ADDRESS".
server.on(EmberServerEvent.EVENT, (event) => {
  const match = /^(subscribe|unsubscribe) to .*\(path: ([^)]*)\)/.exec(String(event));
  if (match) process.stdout.write(`${match[1]} ${match[2]}\n`);
});

return server.listen().then(() => port);
}

function find(path) {
  return server.tree.getElementByPath(path);
}

freePort().then(start).then((port) => {
  process.stdout.write(`port ${port}\n`);
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    const [command, a, b] = line.trim().split(' ');
    if (command === 'set') {
      const parameter = find(a);
      const value = Number.isNaN(Number(b)) ? b : Number(b);
      server.setValue(parameter, value);
      process.stdout.write(`done set ${a}\n`);
    } else if (command === 'connect') {
      server.matrixSet('0.4', Number(a), [Number(b)]);
      process.stdout.write(`done connect ${a}\n`);
    } else if (command === 'stop') {
      // The process ends: its sockets close as a provider's do when it goes away.
      process.stdout.write('stopped\n', () => process.exit(0));
    }
  });
  lines.on('close', () => process.exit(0));
}).catch((e) => {
  process.stderr.write(`listen failed ${e}\n`);
  process.exit(1);
});
