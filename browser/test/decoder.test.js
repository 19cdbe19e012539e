// The page's MPEG-4 decoder against libavcodec's pictures of the fixture
// streams, joins at key frames, and damaged input.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Mpeg4Decoder } from "../src/mpeg4-decoder.js";
import { VideoPlayer } from "../src/video-player.js";
import { FIXTURES, frames, packets, psnr, toI420 } from "./fixtures.js";

assert.ok(FIXTURES, "QUILLON_FIXTURES names the fixture folder");

const STREAMS = ["moving_20k", "moving_100k", "moving_800k", "motion_400k", "moving_tools", "short_header",
    "short_header_gobs"];

function decodeAll(list, decoder = new Mpeg4Decoder()) {
    return list.map((p, i) => {
        const picture = decoder.decode(p.payload, 4, p.payload.length - 4);
        assert.ok(picture, "frame " + i + " gives a picture");
        return toI420(picture);
    });
}

test("every frame of every stream is within 45 dB of libavcodec", () => {
    for (const name of STREAMS) {
        const list = packets(name);
        const qcif = name.startsWith("short_header");
        const reference = qcif ? frames(name, ".yuv", 176, 144) : frames(name, ".yuv");
        assert.equal(list.length, reference.length, name + ": frames");
        assert.ok(list.length >= 20, name + ": has frames");
        assert.ok(list[0].key, name + ": starts with a key frame");
        const mine = decodeAll(list);
        let farOff = 0;
        mine.forEach((a, i) => {
            const b = reference[i];
            const db = psnr(a, b);
            assert.ok(db >= 45, `${name} frame ${i}: ${db.toFixed(2)} dB against libavcodec`);
            for (let j = 0; j < a.length; j++) if (Math.abs(a[j] - b[j]) > 2) farOff++;
        });
        // Correct decoders differ only where their inverse DCTs round
        // differently; a wrong prediction shows as samples further off.
        assert.ok(farOff < 50, `${name}: ${farOff} samples differ from libavcodec by more than 2`);
    }
});

test("the hard coding tools are met in the fixtures", () => {
    const hard = new Mpeg4Decoder();
    decodeAll(packets("motion_400k"), hard);
    const s = hard.statistics;
    assert.ok(s.fourVectorMacroblocks > 100, "four-vector macroblocks " + s.fourVectorMacroblocks);
    assert.ok(s.acPredictedMacroblocks > 100, "AC prediction " + s.acPredictedMacroblocks);
    assert.ok(s.largestFcode >= 2 && s.edgePredictions > 100 && s.halfSamplePredictions > 1000);
    assert.ok(s.roundingControlVops > 0 && s.escapeCodes > 0);
    const tools = new Mpeg4Decoder();
    decodeAll(packets("moving_tools"), tools);
    assert.ok(tools.statistics.videoPackets > 20 && tools.statistics.quantiserChanges > 100);
    const gobs = new Mpeg4Decoder();
    decodeAll(packets("short_header_gobs"), gobs);
    assert.equal(gobs.statistics.shortHeaderPictures, 20);
});

test("starting at any key frame gives the same pictures as from the start", () => {
    for (const name of ["moving_100k", "motion_400k"]) {
        const list = packets(name);
        const fromStart = decodeAll(list);
        let joins = 0;
        for (let k = 1; k < list.length; k++) {
            if (!list[k].key) continue;
            joins++;
            const joined = decodeAll(list.slice(k));
            joined.forEach((p, i) => assert.deepEqual(p, fromStart[k + i], `${name}: frame ${k + i} joined at ${k}`));
        }
        assert.ok(joins >= 3, name + " has key frames after the first");
    }
});

test("a player that joins between key frames waits for the next one", () => {
    const list = packets("moving_100k");
    const fromStart = decodeAll(list);
    const got = [];
    const player = new VideoPlayer((p) => got.push(toI420(p)));
    for (const p of list.slice(3)) player.addPayload(p.payload, p.key);
    assert.equal(player.framesDropped, 7, "frames 3..9 are passed over");
    assert.equal(got.length, list.length - 10);
    got.forEach((p, i) => assert.deepEqual(p, fromStart[10 + i]));
});

// A small deterministic generator, so that a failure can be replayed.
function random(seed) {
    let s = seed >>> 0 || 1;
    return () => {
        s ^= s << 13;
        s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5;
        s >>>= 0;
        return s / 4294967296;
    };
}

const DAMAGES = {
    "cut in half": (p) => p.slice(0, p.length >> 1),
    "cut to the stamp": (p) => p.slice(0, 4),
    empty: () => new Uint8Array(0),
    "random bytes": (p, r) => p.map(() => Math.floor(r() * 256)),
    "bits flipped after the headers": (p, r) => {
        const d = p.slice();
        const from = 4 + Math.floor(d.length / 3);
        for (let i = 0; i < 40; i++) d[from + Math.floor(r() * (d.length - from))] ^= 1 << Math.floor(r() * 8);
        return d;
    },
};

test("damaged frames are dropped until the next key frame, never thrown", () => {
    const list = packets("moving_100k");
    const clean = decodeAll(list);
    for (const [what, damage] of Object.entries(DAMAGES)) {
        for (const target of [12, 20]) {
            const r = random(target);
            const got = new Map();
            let index = 0;
            const player = new VideoPlayer((p) => got.set(index, toI420(p)));
            list.forEach((p, i) => {
                index = i;
                const payload = i === target ? damage(p.payload, r) : p.payload;
                assert.doesNotThrow(() => player.addPayload(payload, p.key), `${what} at ${target}`);
            });
            const nextKey = list.findIndex((p, i) => i > target && p.key);
            for (let i = nextKey; i < list.length; i++) {
                assert.ok(got.has(i), `${what} at ${target}: frame ${i} is back`);
                assert.deepEqual(got.get(i), clean[i], `${what} at ${target}: frame ${i}`);
            }
            for (let i = 0; i < target; i++) assert.deepEqual(got.get(i), clean[i]);
        }
    }
});

test("random damage anywhere in every stream never escapes the decoder", () => {
    const r = random(7);
    for (const name of STREAMS) {
        const decoder = new Mpeg4Decoder();
        for (const p of packets(name)) {
            for (let round = 0; round < 4; round++) {
                const d = p.payload.slice();
                const flips = 1 + Math.floor(r() * 20);
                for (let i = 0; i < flips; i++) d[Math.floor(r() * d.length)] ^= 1 << Math.floor(r() * 8);
                try {
                    decoder.decode(d, 4, d.length - 4);
                } catch (e) {
                    assert.equal(e.name, "DecodeError", `${name}: ${e.stack}`);
                }
            }
        }
    }
});
