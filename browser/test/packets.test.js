// The stream reader's packet splitting, whatever the chunks the network makes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { PacketSplitter } from "../src/packets.js";
import { FIXTURES, packets } from "./fixtures.js";

test("a stream cut into chunks of any size gives back every packet", () => {
    const bytes = new Uint8Array(readFileSync(join(FIXTURES, "moving_100k.packets")));
    const expected = packets("moving_100k");
    for (const size of [1, 3, 4, 5, 1000, 65536, bytes.length]) {
        const got = [];
        const splitter = new PacketSplitter((kind, key, payload) => got.push({ key, kind, payload }));
        for (let at = 0; at < bytes.length; at += size) splitter.push(bytes.subarray(at, at + size));
        assert.equal(got.length, expected.length, "chunks of " + size);
        got.forEach((p, i) => assert.deepEqual(p, expected[i], `packet ${i}, chunks of ${size}`));
    }
});

test("status and chat packets as the server sends them", () => {
    const got = [];
    const splitter = new PacketSplitter((kind, key, payload) => got.push([kind, key, new TextDecoder().decode(payload)]));
    splitter.push(Uint8Array.from([8, 0, 0, 0, ..."~offline"].map((c) => (typeof c === "string" ? c.charCodeAt(0) : c))));
    splitter.push(Uint8Array.from([6, 0, 1, 255, 104, 101, 108]));
    assert.equal(got.length, 1, "half a packet waits for the rest");
    splitter.push(Uint8Array.from([108, 111, 10]));
    assert.deepEqual(got, [[0, false, "~offline"], [255, true, "hello\n"]]);
});
