// Paints decoded pictures on the canvas (which the page scales to the window,
// aspect kept), each at the time the playout clock gives its stamp. Pictures
// wait as decoded samples and become colours only when painted. When two are
// due at one paint (the page is catching up, or was held back) only the newer
// is shown; the other counts as skipped.
import { pictureToRgba } from "./video-player.js";

/** Pictures that wait at most (six seconds of the stream); older ones go first. */
const MOST_WAITING = 48;
/** A picture is painted at the screen refresh nearest its time, not the one after. */
const EARLY_MS = 8;

/** A copy of a decoded picture's samples (the decoder reuses its own). */
function copyOf(picture, media, stamp) {
    return {
        y: picture.y.slice(),
        u: picture.u.slice(),
        v: picture.v.slice(),
        codedWidth: picture.codedWidth,
        stride: picture.chromaStride(),
        chromaStride() {
            return this.stride;
        },
        width: picture.width,
        height: picture.height,
        media,
        stamp,
    };
}

export class PictureView {
    /** canvas: the element; clock: the PlayoutClock; onPaint(stamp, wallClockMs) after each picture painted. */
    constructor(canvas, clock, onPaint) {
        this.canvas = canvas;
        this.context = canvas.getContext("2d");
        this.clock = clock;
        this.onPaint = onPaint;
        this.image = null;
        this.waiting = [];
        this.painted = 0;
        this.skipped = 0; // due together with a newer one, or the backlog a connection starts with
        this.dropped = 0; // waited too long (the page was not painting)
        this.shownFirst = false;
    }

    /** A decoded picture with its media time and its stamp as sent. */
    add(picture, media, stamp) {
        const copy = copyOf(picture, media, stamp);
        if (!this.shownFirst) {
            // The first picture of a connection shows at once, while the
            // clock waits for its start.
            this.shownFirst = true;
            this.show(copy, performance.now());
            return;
        }
        this.waiting.push(copy);
        if (this.waiting.length > MOST_WAITING) {
            this.dropped += this.waiting.length - MOST_WAITING;
            this.waiting.splice(0, this.waiting.length - MOST_WAITING);
        }
    }

    /** When the clock starts, what came before it is the backlog: only the newest is shown. */
    clockStarted(now) {
        if (this.waiting.length === 0) return;
        this.skipped += this.waiting.length - 1;
        this.show(this.waiting.pop(), now);
        this.waiting = [];
    }

    /** Paints the newest picture that is due at now, if any (once per screen refresh). */
    paintDue(now) {
        if (!this.clock.started) return;
        let show = null;
        while (this.waiting.length && this.clock.dueAt(this.waiting[0].media) <= now + EARLY_MS) {
            if (show) this.skipped++;
            show = this.waiting.shift();
        }
        if (show) this.show(show, now);
    }

    show(picture, now) {
        if (!this.image || this.image.width !== picture.width || this.image.height !== picture.height) {
            this.canvas.width = picture.width;
            this.canvas.height = picture.height;
            this.image = this.context.createImageData(picture.width, picture.height);
        }
        pictureToRgba(picture, this.image.data);
        this.context.putImageData(this.image, 0, 0);
        this.painted++;
        this.onPaint(picture.stamp, performance.timeOrigin + now);
    }

    /** How long the waiting pictures last, from the first to the last, in ms. */
    waitingMs() {
        return this.waiting.length < 2 ? 0 : this.waiting[this.waiting.length - 1].media - this.waiting[0].media;
    }

    /** A new connection: what waits goes, and its first picture shows at once again. */
    clear() {
        this.waiting = [];
        this.shownFirst = false;
    }
}
