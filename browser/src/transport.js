// The page's connections to the server: the endless packet streams, read
// with fetch() chunk by chunk, and the one-shot requests.
import { PacketSplitter } from "./packets.js";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const FIRST_PAUSE_MS = 500;
const LONGEST_PAUSE_MS = 4000;

/**
 * Keeps one endless stream open for good: when it ends or fails it is opened
 * again after a pause that doubles up to 4 s, and goes back to short once
 * packets flow. events: onOpen() for every connection, onPacket(kind, key,
 * payload) for every packet, onRetry() before every new attempt. Returns
 * { reopen() }: ends the connection and opens a new one at once (without
 * onRetry), as when what is still on its way is too old to be worth reading.
 */
export function keepStreamOpen(path, events) {
    const state = { connection: null, reopening: false };
    streamForGood(path, events, state);
    return {
        reopen() {
            if (!state.connection) return;
            state.reopening = true;
            state.connection.abort();
        },
    };
}

async function streamForGood(path, events, state) {
    let pause = FIRST_PAUSE_MS;
    for (let attempt = 0; ; attempt++) {
        if (attempt > 0 && !state.reopening) {
            events.onRetry();
            await sleep(pause);
            pause = Math.min(pause * 2, LONGEST_PAUSE_MS);
        }
        state.reopening = false;
        const connection = new AbortController();
        state.connection = connection;
        const splitter = new PacketSplitter((kind, key, payload) => {
            if (connection.signal.aborted) return; // the rest of a chunk of a connection being ended
            pause = FIRST_PAUSE_MS;
            try {
                events.onPacket(kind, key, payload);
            } catch (e) {
                // One packet the page cannot use must not end the stream.
                console.warn("packet of kind " + kind + " passed over:", e);
            }
        });
        try {
            const reply = await fetch(path, { cache: "no-store", signal: connection.signal });
            if (!reply.ok || !reply.body) continue;
            events.onOpen();
            const reader = reply.body.getReader();
            for (;;) {
                const { done, value } = await reader.read();
                if (done) break;
                splitter.push(value);
            }
        } catch {
            // the stream broke off, or was ended to be reopened; it is opened again above
        }
    }
}

/** Sends one request (chat line, registration, call) and reads the answer. */
export async function sendRequest(path) {
    try {
        const reply = await fetch(path, { cache: "no-store" });
        await reply.arrayBuffer();
    } catch {
        // The acknowledgement is a bare status line without headers, which a
        // browser may call a broken reply although the server took the
        // request; a server that is away shows in the streams' state.
    }
}
