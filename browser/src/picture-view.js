// Paints decoded pictures on the canvas (which the page scales to the window,
// aspect kept), each when the sound of the same stamp plays, or at once when
// there is no sound.
import { pictureToRgba } from "./video-player.js";

const MOST_WAITING = 8;
/** A picture waits at most this long for its sound. */
const LONGEST_WAIT_MS = 1000;

export class PictureView {
    /**
     * canvas: the element; soundStamp(): the stamp now playing or null;
     * onPaint(stamp, wallClockMs): after each picture painted.
     */
    constructor(canvas, soundStamp, onPaint) {
        this.canvas = canvas;
        this.context = canvas.getContext("2d");
        this.soundStamp = soundStamp;
        this.onPaint = onPaint;
        this.image = null;
        this.waiting = []; // { rgba, width, height, stamp, arrived }
        const frame = (now) => {
            this.paintDue(now);
            requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
    }

    /** A decoded picture; its samples are copied, the picture may be reused. */
    add(picture, stamp) {
        const rgba = new Uint8ClampedArray(picture.width * picture.height * 4);
        pictureToRgba(picture, rgba);
        this.waiting.push({ rgba, width: picture.width, height: picture.height, stamp, arrived: performance.now() });
        if (this.waiting.length > MOST_WAITING) this.waiting.splice(0, this.waiting.length - MOST_WAITING);
    }

    paintDue(now) {
        let show = null;
        const soundAt = this.soundStamp();
        while (this.waiting.length) {
            const f = this.waiting[0];
            if (soundAt !== null && f.stamp > soundAt + 20 && now - f.arrived <= LONGEST_WAIT_MS) break;
            show = this.waiting.shift();
        }
        if (!show) return;
        if (!this.image || this.image.width !== show.width || this.image.height !== show.height) {
            this.canvas.width = show.width;
            this.canvas.height = show.height;
            this.image = this.context.createImageData(show.width, show.height);
        }
        this.image.data.set(show.rgba);
        this.context.putImageData(this.image, 0, 0);
        this.onPaint(show.stamp, performance.timeOrigin + now);
    }
}
