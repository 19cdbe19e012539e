// Plays decoded sound through Web Audio: one scheduled buffer per decoded
// packet, a small jitter buffer in front, started only after the viewer's
// first click or key press (browsers refuse sound before a gesture).

const JITTER_SECONDS = 0.25;
/**
 * When the output's clock runs slower than the server's, the queued sound
 * grows; past this much a packet's sound is left out, so the delay stays
 * bounded (a short gap now and then instead of a growing lag).
 */
const MOST_AHEAD_SECONDS = 0.6;

export class SoundOutput {
    constructor() {
        this.context = null;
        this.nextTime = 0;
        // Stamp and context time of the latest scheduled buffer.
        this.anchor = null;
        // Sample frames left out to keep the delay bounded.
        this.skipped = 0;
    }

    /** From a click or key press: creates and starts the audio context. */
    enable() {
        if (this.context) return true;
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return false;
        this.context = new Context();
        this.context.resume();
        return true;
    }

    get playing() {
        return this.context !== null;
    }

    /** Decoded channels (Float32Array each) at rate, stamped with the server's clock. */
    play(channels, rate, stamp) {
        const c = this.context;
        if (!c) return;
        const frames = channels[0].length;
        const buffer = c.createBuffer(channels.length, frames, rate);
        channels.forEach((ch, i) => buffer.copyToChannel(ch, i));
        const now = c.currentTime;
        if (this.nextTime > now + MOST_AHEAD_SECONDS) {
            this.skipped += frames;
            return;
        }
        // After a stall (or at the start) the sound begins behind the jitter buffer.
        if (this.nextTime < now + 0.02) this.nextTime = now + JITTER_SECONDS;
        const source = c.createBufferSource();
        source.buffer = buffer;
        source.connect(c.destination);
        source.start(this.nextTime);
        this.anchor = { stamp, time: this.nextTime };
        this.nextTime += buffer.duration;
    }

    /** The server stamp of the sound playing now, or null without sound. */
    playingStamp() {
        if (!this.context || !this.anchor) return null;
        const ahead = this.anchor.time - this.context.currentTime;
        if (ahead > 2 || ahead < -1) return null;
        return this.anchor.stamp - ahead * 1000;
    }
}
