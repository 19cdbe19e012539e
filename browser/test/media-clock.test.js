// The playout clock and the sound's time line, driven by made-up arrivals
// shaped like the broadcast's: a picture every 125 ms, a sound page of 1400
// samples at 8 kHz every 175 ms, stamps from the server's clock.
import { test } from "node:test";
import assert from "node:assert/strict";
import { AudioTimeline, DEFAULT_BOUND_MS, LOW_DELAY_BOUND_MS, PlayoutClock, StampUnwrapper } from "../src/media-clock.js";

const FRAME_MS = 125;

/** A picture stream from media time 0: [{ media, arrives }] with lag(media) ms of transit. */
function pictures(seconds, lag) {
    const out = [];
    for (let media = 0; media < seconds * 1000; media += FRAME_MS) out.push({ media, arrives: media + lag(media) });
    return out.sort((a, b) => a.arrives - b.arrives);
}

/**
 * Plays a stream through a clock as the page does: each arrival is noted and
 * says when it is needed, the clock is kept every 16 ms. Returns per piece
 * whether it was on time, and the largest delay the clock showed.
 */
function play(clock, stream, { startAfter = 0 } = {}) {
    let most = 0;
    let late = 0;
    let tick = 0;
    for (const p of stream) {
        for (; tick <= p.arrives; tick += 16) {
            clock.maintain(tick);
            most = Math.max(most, clock.delay(tick));
        }
        clock.arrived(p.media, p.arrives);
        const onTime = clock.need(p.media, p.arrives + 5);
        if (!clock.started && p.arrives >= startAfter) clock.start(p.arrives, 60);
        else if (clock.started && (!onTime || clock.dueAt(p.media) < p.arrives + 5)) late++;
    }
    return { most, late };
}

test("stamps run on past the 32-bit wrap and may step back a little", () => {
    const u = new StampUnwrapper();
    const got = [0xfffffe00, 0xffffff80, 0x00000010, 0x00000005, 0x00000200].map((s) => u.unwrap(s));
    assert.deepEqual(got.map((v) => v - 0xfffffe00), [0, 0x180, 0x210, 0x205, 0x400]);
});

test("a steady stream with jitter: everything on time, the delay no more than the jitter needs", () => {
    // Transit 40 to 100 ms, varying from piece to piece.
    const stream = pictures(60, (m) => 40 + ((m * 7919) % 61));
    const clock = new PlayoutClock();
    const { late } = play(clock, stream);
    assert.ok(late <= 2, `${late} pictures late`); // the first second may still be finding the jitter
    const delay = clock.delay(stream.at(-1).arrives);
    assert.ok(delay >= 55 && delay <= 60 + 30 + 25, `delay ${delay} ms`);
});

test("a line slower than the stream: the delay stays within the bound and what is later goes", () => {
    for (const bound of [DEFAULT_BOUND_MS, LOW_DELAY_BOUND_MS]) {
        // The lag grows by 300 ms every second, without end.
        const stream = pictures(70, (m) => 50 + m * 0.3);
        const clock = new PlayoutClock(bound);
        const { most, late } = play(clock, stream);
        assert.ok(most <= bound + 30, `bound ${bound}: delay reached ${most} ms`);
        assert.ok(late > stream.length / 2, `bound ${bound}: only ${late} of ${stream.length} counted late`);
    }
});

test("after a stall the delay it caused comes down again, counted as a catch-up", () => {
    // On time, then 1.2 s with nothing, then the held pictures at once, then on time again.
    const stream = pictures(30, (m) => (m >= 10000 && m < 11200 ? 11200 - m + 50 : 50));
    const clock = new PlayoutClock();
    let tick = 0;
    let most = 0;
    let settledAt = null;
    for (const p of stream) {
        for (; tick <= p.arrives; tick += 16) {
            clock.maintain(tick);
            const d = clock.delay(tick);
            most = Math.max(most, d);
            if (tick > 11200 && settledAt === null && d < 200) settledAt = tick;
        }
        clock.arrived(p.media, p.arrives);
        clock.need(p.media, p.arrives + 5);
        if (!clock.started) clock.start(p.arrives, 60);
    }
    assert.ok(most >= 1000, `the stall raised the delay to ${most} ms only`);
    assert.ok(settledAt !== null && settledAt - 11200 <= 6000, `back near live ${settledAt - 11200} ms after the stall`);
    assert.equal(clock.catchUps, 1);
});

test("choosing low delay brings a larger delay down at the next keeping", () => {
    const clock = new PlayoutClock();
    clock.arrived(0, 100);
    clock.need(0, 1300);
    clock.start(1300, 60);
    assert.ok(clock.delay(1300) > LOW_DELAY_BOUND_MS);
    clock.setBound(LOW_DELAY_BOUND_MS);
    const skipped = clock.maintain(1310);
    assert.ok(skipped > 0);
    assert.ok(clock.delay(1310) <= LOW_DELAY_BOUND_MS + 1, `delay ${clock.delay(1310)}`);
});

test("stamps that jump start the clock afresh", () => {
    const clock = new PlayoutClock();
    assert.equal(clock.arrived(0, 50), false);
    clock.start(50, 60);
    assert.equal(clock.arrived(125, 180), false);
    assert.equal(clock.arrived(3_600_000, 300), true, "an hour ahead");
    assert.equal(clock.started, false);
    assert.equal(clock.arrived(3_600_125, 420), false);
});

test("the clock follows the sound by small steps only", () => {
    const clock = new PlayoutClock();
    clock.arrived(0, 50);
    clock.start(50, 60);
    const offset = clock.offset;
    clock.follow(offset + 10);
    assert.equal(clock.offset, offset + 10);
    clock.follow(offset + 500);
    assert.equal(clock.offset, offset + 10);
});

/** Sound pages as the server makes them: 1400 samples each, stamped 126–155 ms after their last sample. */
function pages(count, { from = 0, granuleFrom = 0 } = {}) {
    const out = [];
    for (let i = 0; i < count; i++) {
        const granuleEnd = granuleFrom + (i + 1) * 1400;
        const stamp = from + (granuleEnd - granuleFrom) / 8 + 126 + ((i * 13) % 30);
        out.push({ stamp, granuleEnd });
    }
    return out;
}

test("sound pages are placed end to end on the server's clock", () => {
    const timeline = new AudioTimeline();
    const starts = pages(50).map((p) => timeline.place(p.stamp, p.granuleEnd, 1400, 8000));
    // Once the least stamp lag is seen (within the first pages), pages follow each other exactly.
    for (let i = 5; i < starts.length; i++) assert.ok(Math.abs(starts[i] - starts[i - 1] - 175) < 1e-6, `page ${i}`);
    assert.ok(Math.abs(starts[10] - (10 * 175 + 126)) < 1e-6, `page 10 starts at ${starts[10]}`);
});

test("a missing page leaves a gap of its length; a page without a granule follows the one before", () => {
    const timeline = new AudioTimeline();
    const all = pages(6);
    const a = timeline.place(all[0].stamp, all[0].granuleEnd, 1400, 8000);
    const c = timeline.place(all[2].stamp, all[2].granuleEnd, 1400, 8000);
    assert.equal(c - a, 350);
    const d = timeline.place(all[3].stamp + 40, null, 1400, 8000);
    assert.equal(d - c, 175);
});

test("a file that loops starts its sound afresh where the stamps say", () => {
    const timeline = new AudioTimeline();
    for (const p of pages(20)) timeline.place(p.stamp, p.granuleEnd, 1400, 8000);
    // The file begins again: granules from 0, stamps running on.
    const again = pages(3, { from: 20 * 175 });
    const start = timeline.place(again[0].stamp, again[0].granuleEnd, 1400, 8000);
    assert.equal(start, again[0].stamp - 175);
});

test("arrivals that stay far behind the quickest call for a new connection; a short stall does not", () => {
    const cases = [
        // name, extra lag of each arrival by media time, whether a new connection is called for
        ["a line ever slower", (m) => m * 0.3, true],
        ["a stall of a second and a half", (m) => (m >= 10000 && m < 11500 ? 11500 - m : 0), false],
        ["steady", () => 0, false],
    ];
    for (const [name, extra, expected] of cases) {
        const clock = new PlayoutClock();
        let called = null;
        for (const p of pictures(40, (m) => 50 + extra(m))) {
            clock.arrived(p.media, p.arrives);
            clock.need(p.media, p.arrives);
            if (!clock.started) clock.start(p.arrives, 60);
            if (called === null && clock.fallenBehind(p.media, p.arrives)) called = p;
        }
        assert.equal(called !== null, expected, name);
        if (called) {
            const behind = called.arrives - called.media - 50;
            assert.ok(behind >= DEFAULT_BOUND_MS + 500 && behind < DEFAULT_BOUND_MS + 500 + 800,
                `${name}: called for ${behind} ms behind`);
        }
    }
});
