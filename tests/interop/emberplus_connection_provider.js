// An Ember+ provider (emberplus-connection EmberServer) for the gadget connector's tests, on a
// free loopback port: a node "Studio" with an integer, a real, a string, an enum and a boolean
// parameter and a 16 x 16 matrix "Router". It prints "port N" once it listens, then one line per
// event:
//   link N                    consumer link N (1, 2, ...) opened
//   value PATH VALUE          a consumer set a parameter
//   take JSON                 a consumer sent connections for the matrix (as received)
// and takes commands on its standard input:
//   set PATH VALUE            the provider changes a parameter itself (its subscribers are told)
//   connect TARGET SOURCE     the provider sets a connection of its matrix itself
//   drop                      closes every consumer link (the consumer reconnects by itself)
//   count                     "count link=N bad=B alive=A takes=T dirs=PATH:K,PATH:K" for the
//                             newest link: frames its S101 decoder dropped, keep-alive responses,
//                             matrix connection messages and GetDirectory requests per path
//                             ("root" for the tree's root) since that link opened
// Like most providers it asks each consumer for a keep-alive when the link opens and every
// second after (EmberServer itself never does; the request is written without the package's
// 500 ms answer timer, which would end the link under a slow consumer).
//   stop                      says "stopped" and ends (its sockets close)
'use strict';
const readline = require('readline');
const { EmberServer, Model } = require('emberplus-connection');
// Not exported from the package's index: taken from its own modules.
const { ConnectionImpl, ConnectionOperation } = require('emberplus-connection/dist/model/Connection');
const { CommandType } = require('emberplus-connection/dist/model/Command');

const {
  NumberedTreeNodeImpl, EmberNodeImpl, ParameterImpl, ParameterType, ParameterAccess, MatrixImpl, MatrixType,
  MatrixAddressingMode, ElementType,
} = Model;

const parameter = (number, type, identifier, value, extra = {}) => new NumberedTreeNodeImpl(number,
  new ParameterImpl(type, identifier, undefined, value, extra.maximum, extra.minimum, ParameterAccess.ReadWrite,
    undefined, extra.enumeration));
const numbers = [...Array(16).keys()];
const connections = {};
for (const target of numbers)
  connections[target] = new ConnectionImpl(target, target === 0 ? [3] : []);

const tree = {
  1: new NumberedTreeNodeImpl(1, new EmberNodeImpl('Studio', 'A small studio', undefined, true), {
    1: parameter(1, ParameterType.Integer, 'Gain', -12, { minimum: -64, maximum: 12 }),
    2: parameter(2, ParameterType.Real, 'Level', 0.25, { minimum: 0, maximum: 1 }),
    3: parameter(3, ParameterType.String, 'Label', 'Cam 1'),
    4: parameter(4, ParameterType.Enum, 'Mode', 1, { enumeration: 'Off\nOn\nAuto' }),
    5: parameter(5, ParameterType.Boolean, 'Enabled', true),
    6: new NumberedTreeNodeImpl(6, new MatrixImpl('Router', numbers, numbers, connections, undefined,
      MatrixType.OneToN, MatrixAddressingMode.Linear, 16, 16)),
  }),
};

const server = new EmberServer(0, '127.0.0.1');  // port 0: the system picks a free port
server.on('error', (e) => process.stderr.write(`error ${e}\n`));

let links = 0;
let current = null;
server._server.on('connection', (client) => {
  // Our listener sits beside the server's own: it counts what the consumer asked for.
  const link = { number: ++links, bad: 0, alive: 0, takes: 0, dirs: new Map() };
  current = link;
  process.stdout.write(`link ${link.number}\n`);
  client.on('error', () => { link.bad += 1; });
  client.codec.on('keepaliveResp', () => { link.alive += 1; });
  const keepAlive = () => client.socket?.write(client.codec.keepAliveRequest());
  keepAlive();
  const timer = setInterval(keepAlive, 1000);
  client.on('disconnected', () => clearInterval(timer));
  const countDirectories = (path, element) => {
    if (element.contents.type === ElementType.Matrix && element.contents.connections)
      link.takes += 1;
    if (element.contents.type === ElementType.Command) {
      if (element.contents.number === CommandType.GetDirectory) {
        const key = path || 'root';
        link.dirs.set(key, (link.dirs.get(key) || 0) + 1);
      }
      return;
    }
    for (const child of Object.values(element.children || {}))
      countDirectories((element.path || (path ? `${path}.` : '') + element.number), child);
  };
  client.on('emberTree', (root) => {
    for (const element of Object.values(root.value || {}))
      countDirectories('', element);
  });
});

server.onSetValue = async (node, value) => {
  process.stdout.write(`value ${pathOf(node)} ${value}\n`);
  server.update(node, { value });
  return true;
};
server.onMatrixOperation = async (matrix, changes) => {
  process.stdout.write(`take ${JSON.stringify(Object.values(changes))}\n`);
  for (const connection of Object.values(changes))
    server.updateMatrixConnection(matrix, { ...connection, operation: ConnectionOperation.Absolute });
};

function pathOf(node) {
  const parts = [];
  for (let n = node; n; n = n.parent)
    parts.unshift(n.number);
  return parts.join('.');
}

server.init(tree).then(() => {
  process.stdout.write(`port ${server._server.server.address().port}\n`);
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    const [command, a, b] = line.trim().split(' ');
    if (command === 'set') {
      const node = server.getElementByPath(a);
      const value = Number.isNaN(Number(b)) ? b : Number(b);
      server.update(node, { value });
      process.stdout.write(`done set ${a}\n`);
    } else if (command === 'connect') {
      server.updateMatrixConnection(server.getElementByPath('1.6'),
        new ConnectionImpl(Number(a), [Number(b)], ConnectionOperation.Absolute));
      process.stdout.write(`done connect ${a}\n`);
    } else if (command === 'drop') {
      for (const client of server._clients)
        client.socket?.destroy();
      process.stdout.write('dropped\n');
    } else if (command === 'count') {
      const link = current || { number: 0, bad: 0, alive: 0, takes: 0, dirs: new Map() };
      const dirs = [...link.dirs].map(([path, n]) => `${path}:${n}`).join(',');
      process.stdout.write(`count link=${link.number} bad=${link.bad} alive=${link.alive} takes=${link.takes} dirs=${dirs}\n`);
    } else if (command === 'stop') {
      process.stdout.write('stopped\n', () => process.exit(0));
    }
  });
  lines.on('close', () => process.exit(0));
}).catch((e) => {
  process.stderr.write(`listen failed ${e}\n`);
  process.exit(1);
});
