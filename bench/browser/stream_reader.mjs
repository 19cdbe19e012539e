// A plain socket reader on a running halvora's /audiovideo stream, beside the
// page: it notes when each picture leaves the server (monotonic ms, by its
// stamp), so that a picture's delay splits into the server's part and the
// page's. On loopback a picture arrives when it leaves.
import { connect } from "node:net";

/** Starts reading; returns { leftServer: Map(stamp → ms), socket }. */
export function readPicturesAlongside(port) {
    const leftServer = new Map();
    const socket = connect(port, "127.0.0.1", () => socket.write("GET /audiovideo HTTP/1.0\r\n\r\n"));
    let pending = Buffer.alloc(0);
    let headerDone = false;
    socket.on("data", (chunk) => {
        const now = Number(process.hrtime.bigint() / 1000000n);
        pending = Buffer.concat([pending, chunk]);
        if (!headerDone) {
            const end = pending.indexOf("\r\n\r\n");
            if (end < 0) return;
            pending = pending.subarray(end + 4);
            headerDone = true;
        }
        while (pending.length >= 4) {
            const n = pending[0] | (pending[1] << 8);
            if (pending.length < 4 + n) break;
            if (pending[3] === 1) leftServer.set(pending.readUInt32LE(4), now);
            pending = pending.subarray(4 + n);
        }
    });
    socket.on("error", () => {});
    return { leftServer, socket };
}
