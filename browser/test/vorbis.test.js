// The page's sound path (Ogg pages → stamped packets → libvorbis in
// WebAssembly) on the fixture tone streams.
import { test } from "node:test";
import assert from "node:assert/strict";
import { StampedVorbisDecoder, oggPages } from "../src/stamped-vorbis.js";
import { VorbisEngine } from "../src/vorbis-engine.js";
import { packets } from "./fixtures.js";

/** The dominant frequency from the zero crossings of a mono signal. */
export function crossingFrequency(samples, rate) {
    let crossings = 0;
    for (let i = 1; i < samples.length; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings++;
    return (crossings / 2) * (rate / samples.length);
}

async function decodeTone(name, from = 0) {
    const engine = new VorbisEngine();
    await engine.ready;
    const chunks = [];
    let rate = 0;
    const stamps = [];
    const decoder = new StampedVorbisDecoder(engine, (channels, r, stamp) => {
        chunks.push(channels[0]);
        rate = r;
        stamps.push(stamp);
    });
    for (const p of packets(name).slice(from)) if (p.kind === 3) decoder.addRecord(p.payload);
    const total = chunks.reduce((n, c) => n + c.length, 0);
    const all = new Float32Array(total);
    let at = 0;
    for (const c of chunks) {
        all.set(c, at);
        at += c.length;
    }
    return { decoder, all, rate, stamps };
}

test("the tone decodes to 440 Hz at 8000 samples a second", async () => {
    const { decoder, all, rate, stamps } = await decodeTone("tone");
    assert.equal(rate, 8000);
    assert.ok(all.length > 8000 * 5, "at least five seconds: " + all.length);
    assert.equal(decoder.framesDecoded, all.length);
    assert.equal(decoder.headerSetsStarted, 1, "repeated identical header sets are passed over");
    const f = crossingFrequency(all.subarray(4000), rate);
    assert.ok(Math.abs(f - 440) < 5, "frequency " + f);
    for (let i = 1; i < stamps.length; i++) assert.ok(stamps[i] >= stamps[i - 1], "stamps do not go back");
});

test("a viewer that joins late starts at the next header set", async () => {
    const list = packets("tone").filter((p) => p.kind === 3);
    const firstRepeat = list.findIndex((p, i) => i > 0 && p.key);
    assert.ok(firstRepeat > 0);
    const { decoder, all } = await decodeTone("tone", 1);
    assert.equal(decoder.headerSetsStarted, 1);
    assert.ok(all.length > 0);
    const f = crossingFrequency(all.subarray(Math.min(4000, all.length >> 1)), 8000);
    assert.ok(Math.abs(f - 440) < 5, "frequency " + f);
});

test("a different header set switches the decoder", async () => {
    const engine = new VorbisEngine();
    await engine.ready;
    const frequencies = [];
    let chunk = [];
    const decoder = new StampedVorbisDecoder(engine, (channels) => chunk.push(...channels[0]));
    for (const name of ["tone", "tone_b"]) {
        chunk = [];
        for (const p of packets(name)) if (p.kind === 3) decoder.addRecord(p.payload);
        // The spare decoder is made asynchronously; let it come up.
        await engine.ready;
        await new Promise((r) => setTimeout(r, 50));
        frequencies.push(crossingFrequency(Float32Array.from(chunk.slice(4000)), 8000));
    }
    assert.ok(Math.abs(frequencies[0] - 440) < 5, "first " + frequencies[0]);
    assert.ok(Math.abs(frequencies[1] - 660) < 8, "second " + frequencies[1]);
    assert.equal(decoder.headerSetsStarted, 2);
});

test("damaged records are passed over without throwing", async () => {
    const engine = new VorbisEngine();
    await engine.ready;
    let frames = 0;
    const decoder = new StampedVorbisDecoder(engine, (c) => (frames += c[0].length));
    let seed = 5;
    const next = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
    for (const p of packets("tone")) {
        if (p.kind !== 3) continue;
        const d = p.payload.slice();
        if (!p.key && next() < 0.3) d[Math.floor(next() * d.length)] ^= 0x40;
        assert.doesNotThrow(() => decoder.addRecord(d));
        assert.doesNotThrow(() => decoder.addRecord(d.subarray(0, d.length >> 1)));
    }
    assert.ok(frames > 8000, "sound goes on around the damage: " + frames);
    assert.equal([...oggPages(new Uint8Array(100))].length, 0);
});
