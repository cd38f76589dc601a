// SW-P-08 interoperability client: the probel-swp-08 package (tests/interop/package.json) as
// an outside controller of the example studio's Local SW-P-08 matrix.
//
//     node swp08_client.js PORT
//     node swp08_client.js PORT connect DESTINATION SOURCE
//
// The second form (1-based numbers, as the package counts) sends only that connect and prints
// the answer to it as "connected".
// Prints one JSON object with what it received: the answer to an extended connect (0x82 -> 0x04,
// the standard form, as the numbers allow; 0x84 must not come), to an
// interrogate (0x81 -> 0x83), to a tally dump request (0x95 -> 0x97), and to an interrogate
// sent after two frames whose count or checksum is an unescaped 0x10. The package's own name
// requests (0xE4, 0xE6) go out when it connects; they are acknowledged and get no answer.
"use strict";

const Probel = require("probel-swp-08");
const message = require("probel-swp-08/utils/message");

const port = Number(process.argv[2]);
const single = process.argv[3] === "connect" ? { destination: Number(process.argv[4]), source: Number(process.argv[5]) } : null;
const result = {};

// Resolves with the data of the next message `command`, or null after `ms`.
function next(probel, command, ms = 5000) {
    return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), ms);
        probel.events.once(command, (data) => {
            clearTimeout(timer);
            resolve(data);
        });
    });
}

// The data (command first, doubled DLEs undone) of the first frame of `command` in `bytes`, or
// null while none has arrived whole.
function frameIn(bytes, command) {
    for (let i = 0; i + 2 < bytes.length; i++) {
        if (bytes[i] !== 0x10 || bytes[i + 1] !== 0x02 || bytes[i + 2] !== command)
            continue;
        const data = [];
        for (let j = i + 2; j < bytes.length; j++) {
            if (bytes[j] !== 0x10) {
                data.push(bytes[j]);
                continue;
            }
            if (bytes[j + 1] === 0x10) {
                data.push(0x10);
                j++;
                continue;
            }
            return bytes[j + 1] === 0x03 ? data.slice(0, -2) : null;  // without count and checksum
        }
        return null;
    }
    return null;
}

// The data of the next frame of `command` read from the socket beside the package (which
// parses only some of their fields), or null after `ms`.
function rawNext(probel, command, ms = 5000) {
    return new Promise((resolve) => {
        let received = [];
        const finish = (value) => {
            probel.client.off("data", onData);
            clearTimeout(timer);
            resolve(value);
        };
        const onData = (chunk) => {
            received = received.concat(Array.from(chunk));
            const data = frameIn(received, command);
            if (data)
                finish(data);
        };
        const timer = setTimeout(() => finish(null), ms);
        probel.client.on("data", onData);
    });
}

async function main() {
    // One level; no source and destination counts, so the package asks for the names first.
    const probel = new Probel("127.0.0.1", { port, levels: 1, matrix: 1 });
    // The matrix asks for the card status when the connection opens and again once it runs on
    // the loaded configuration (from then on it announces the model's changes): wait for both.
    const running = new Promise((resolve) => {
        let requests = 0;
        const timer = setTimeout(() => resolve(false), 8000);
        probel.client.on("data", (chunk) => {
            for (let i = 0; i + 2 < chunk.length; i++)
                if (chunk[i] === 0x10 && chunk[i + 1] === 0x02 && chunk[i + 2] === 0x08 && ++requests === 2) {
                    clearTimeout(timer);
                    resolve(true);
                }
        });
    });
    const connected = probel.connected || (await next(probel, "connection"));
    if (!connected)
        throw new Error("no connection to port " + port);
    result.running = await running;

    if (single) {
        const answer = rawNext(probel, 0x04, 8000);
        probel.route(1, single.source, single.destination);
        result.connected = await answer;
        process.stdout.write(JSON.stringify(result) + "\n");
        process.exit(0);
    }

    // Connect Video Out 03 to Video In 07 (1-based in the package; destination 2, source 6).
    const connectedMessage = rawNext(probel, 0x04, 8000);
    const extendedConnected = rawNext(probel, 0x84, 1000);
    probel.route(1, 7, 3);
    result.connected = await connectedMessage;
    result.extendedConnected = await extendedConnected;

    const tally = rawNext(probel, 0x83);
    probel.interrogate(2, 0, 0);
    result.tally = await tally;

    const dump = rawNext(probel, 0x97);
    probel.getState();
    result.dump = await dump;

    // Frames the package builds without doubling a 0x10 count or checksum: a connect of 15 data
    // bytes after the command (count 0x10) and a connect whose checksum is 0x10. Both must do
    // nothing; the next interrogate is answered as before.
    probel.client.write(message(0x02, Buffer.from([0x00, 0x00, 0x05, 0x04, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1])));
    probel.client.write(message(0x02, Buffer.from([0x00, 0x00, 0x05, 0xE4])));
    const again = rawNext(probel, 0x83);
    probel.interrogate(2, 0, 0);
    result.tallyAfterBadFrames = await again;

    process.stdout.write(JSON.stringify(result) + "\n");
    process.exit(0);
}

main().catch((error) => {
    process.stdout.write(JSON.stringify({ error: String(error) }) + "\n");
    process.exit(1);
});
