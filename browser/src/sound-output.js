// Plays decoded sound through Web Audio, each page's sound at the time the
// playout clock gives its first sample. Browsers refuse sound before the
// viewer's first click or key press; until then the sound is decoded and kept
// for a few seconds, so that at the click it starts at once, at the place the
// picture has reached. Once it plays, the clock follows the sound.

/** Pieces that start within this of where the sound before them ends are played end to end. */
const CONTIGUOUS_S = 0.04;
/** Before the click, how long the output is taken to need (it is not known yet). */
const OUTPUT_GUESS_MS = 40;
/** The earliest a piece is scheduled, ahead of the context's clock. */
const LEAD_S = 0.01;
/** Sound kept while it cannot play yet, in ms. */
const KEEP_MS = 3000;

export class SoundOutput {
    /** clock: the page's PlayoutClock. */
    constructor(clock) {
        this.clock = clock;
        this.context = null;
        this.waiting = []; // { channels, rate, start (media ms), frames } not scheduled yet
        this.playing = []; // { source, from, to (context s), frames }
        this.nextTime = null; // where the scheduled sound ends (context s)
        this.samplesPlayed = 0;
        this.samplesDropped = 0; // arrived too late, or overlapped sound already playing
        this.samplesSkipped = 0; // scheduled but cut when the page skipped ahead
    }

    /** From a click or key press: creates and starts the audio context. */
    enable() {
        if (this.context) return true;
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return false;
        this.context = new Context({ latencyHint: "interactive" });
        this.context.resume().then(() => this.schedulePending(), () => {});
        this.context.addEventListener("statechange", () => this.schedulePending());
        return true;
    }

    get running() {
        return this.context !== null && this.context.state === "running";
    }

    /** The page time (performance.now()) at which context time t is heard. */
    perfAt(t) {
        const c = this.context;
        const ts = c.getOutputTimestamp ? c.getOutputTimestamp() : null;
        if (ts && ts.performanceTime > 0) return ts.performanceTime + (t - ts.contextTime) * 1000;
        const latency = c.outputLatency || c.baseLatency || 0;
        return performance.now() + (t - c.currentTime + latency) * 1000;
    }

    /** The context time heard at page time perf. */
    contextAt(perf) {
        const c = this.context;
        const ts = c.getOutputTimestamp ? c.getOutputTimestamp() : null;
        if (ts && ts.performanceTime > 0) return ts.contextTime + (perf - ts.performanceTime) / 1000;
        const latency = c.outputLatency || c.baseLatency || 0;
        return c.currentTime + (perf - performance.now()) / 1000 - latency;
    }

    /** The earliest page time at which sound handed over now can be heard. */
    earliest(now) {
        return this.running ? this.perfAt(this.context.currentTime + LEAD_S) : now + OUTPUT_GUESS_MS;
    }

    /** How much sound is scheduled ahead of what is heard now, in ms. */
    bufferedMs() {
        if (!this.running || this.nextTime === null) return 0;
        return Math.max(0, (this.nextTime - this.context.currentTime) * 1000);
    }

    /** One page's decoded channels (Float32Array each) at rate, starting at media time start (ms). */
    add(channels, rate, start, now) {
        const frames = channels[0].length;
        if (!this.clock.need(start, this.earliest(now))) {
            this.samplesDropped += frames;
            return;
        }
        this.waiting.push({ channels, rate, start, frames });
        this.schedulePending(now);
    }

    schedulePending(now = performance.now()) {
        const media = this.clock.mediaAt(now);
        if (!this.running || media === null) {
            // Kept for the click. Sound whose time has passed before it could
            // play goes without counting as dropped: it was never to be heard.
            const past = (p) => (media !== null && p.start + (p.frames * 1000) / p.rate < media) ||
                p.start < this.waiting[this.waiting.length - 1].start - KEEP_MS;
            while (this.waiting.length && past(this.waiting[0])) this.waiting.shift();
            return;
        }
        for (const piece of this.waiting.splice(0)) this.schedule(piece);
    }

    schedule(piece) {
        const c = this.context;
        let at = this.contextAt(this.clock.dueAt(piece.start));
        let cut = 0; // seconds left out at the front
        if (this.nextTime !== null && Math.abs(at - this.nextTime) < CONTIGUOUS_S) {
            at = this.nextTime;
        } else if (this.nextTime !== null && at < this.nextTime) {
            cut = this.nextTime - at;
            at = this.nextTime;
        }
        const earliest = c.currentTime + LEAD_S;
        if (at < earliest) {
            cut += earliest - at;
            at = earliest;
        }
        const cutFrames = Math.min(piece.frames, Math.round(cut * piece.rate));
        this.samplesDropped += cutFrames;
        const frames = piece.frames - cutFrames;
        if (frames <= 0) return;
        const buffer = c.createBuffer(piece.channels.length, frames, piece.rate);
        piece.channels.forEach((ch, i) => buffer.copyToChannel(ch.subarray(cutFrames), i));
        const source = c.createBufferSource();
        source.buffer = buffer;
        source.connect(c.destination);
        source.start(at);
        const to = at + frames / piece.rate;
        this.playing.push({ source, from: at, to, frames });
        while (this.playing.length && this.playing[0].to < c.currentTime) this.samplesPlayed += this.playing.shift().frames;
        // Played end to end, the sound sets the clock: the clock follows it,
        // a few ms at a time as the two drift apart.
        if (cut === 0) this.clock.follow(this.perfAt(at) - piece.start);
        this.nextTime = to;
    }

    /** The page skipped ahead: sound scheduled but not yet begun is cut; the piece playing ends as it is. */
    skipAhead() {
        if (!this.context) return;
        const now = this.context.currentTime;
        const kept = [];
        for (const p of this.playing) {
            if (p.from > now) {
                try {
                    p.source.stop();
                } catch {
                    // already stopped
                }
                this.samplesSkipped += p.frames;
            } else {
                kept.push(p);
            }
        }
        this.playing = kept;
        this.nextTime = kept.length ? kept[kept.length - 1].to : null;
    }

    /** A new connection: what waits and what is scheduled goes. */
    clear() {
        this.waiting = [];
        this.skipAhead();
    }
}
