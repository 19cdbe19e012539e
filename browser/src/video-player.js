// Turns video packet payloads (4-byte stamp + one compressed frame) into
// pictures. Starts at the first key frame; a frame that does not decode is
// dropped and decoding waits for the next key frame, so nothing a stream
// carries can make it throw.
import { Mpeg4Decoder } from "./mpeg4-decoder.js";

export function stampOf(payload) {
    return (payload[0] | (payload[1] << 8) | (payload[2] << 16) | (payload[3] << 24)) >>> 0;
}

export class VideoPlayer {
    /** onPicture(picture, stampMs): the picture stays valid until the next payload. */
    constructor(onPicture) {
        this.decoder = new Mpeg4Decoder();
        this.onPicture = onPicture;
        this.waitingForKey = true;
        this.framesDecoded = 0;
        this.framesDropped = 0;
        this.lastError = "";
    }

    /** One video packet's payload (Uint8Array) and key flag. */
    addPayload(payload, key) {
        if (this.waitingForKey && !key) {
            this.framesDropped++;
            return;
        }
        if (payload.length <= 4) {
            this.drop("frame without data");
            return;
        }
        let picture;
        try {
            picture = this.decoder.decode(payload, 4, payload.length - 4);
        } catch (e) {
            this.drop(e && e.message ? e.message : String(e));
            return;
        }
        if (picture === null) {
            this.drop("frame without a picture");
            return;
        }
        this.waitingForKey = false;
        this.framesDecoded++;
        this.onPicture(picture, stampOf(payload));
    }

    /** Waits for the next key frame, as after a gap in the stream. */
    restart() {
        this.waitingForKey = true;
        this.decoder.reset();
    }

    drop(why) {
        this.framesDropped++;
        this.lastError = why;
        this.waitingForKey = true;
        this.decoder.reset();
    }
}

/**
 * BT.601 conversion of studio-range 4:2:0 samples into RGBA at the picture's
 * own size (the canvas scales it). out: Uint8ClampedArray of width*height*4.
 */
export function pictureToRgba(p, out) {
    const w = p.width;
    const h = p.height;
    const ys = p.codedWidth;
    const cs = p.chromaStride();
    const Y = p.y, U = p.u, V = p.v;
    for (let j = 0; j < h; j++) {
        const yRow = j * ys;
        const cRow = (j >> 1) * cs;
        let o = j * w * 4;
        for (let i = 0; i < w; i++) {
            const c = 298 * (Y[yRow + i] - 16);
            const d = U[cRow + (i >> 1)] - 128;
            const e = V[cRow + (i >> 1)] - 128;
            out[o] = (c + 409 * e + 128) >> 8;
            out[o + 1] = (c - 100 * d - 208 * e + 128) >> 8;
            out[o + 2] = (c + 516 * d + 128) >> 8;
            out[o + 3] = 255;
            o += 4;
        }
    }
}
