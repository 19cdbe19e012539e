// Reads the viewer fixtures written by tests/applet (applet_fixture_writer):
// <name>.packets (the server's packet format) and <name>.yuv (libavcodec's
// I420 pictures).
import { readFileSync } from "node:fs";
import { join } from "node:path";

export const FIXTURES = process.env.QUILLON_FIXTURES;

export function packets(name) {
    const data = new Uint8Array(readFileSync(join(FIXTURES, name + ".packets")));
    const out = [];
    let at = 0;
    while (at + 4 <= data.length) {
        const length = data[at] | (data[at + 1] << 8);
        const key = data[at + 2] === 1;
        const kind = data[at + 3];
        out.push({ key, kind, payload: data.slice(at + 4, at + 4 + length) });
        at += 4 + length;
    }
    return out;
}

export function frames(name, suffix, width = 320, height = 240) {
    const data = new Uint8Array(readFileSync(join(FIXTURES, name + suffix)));
    const size = (width * height * 3) / 2;
    const out = [];
    for (let at = 0; at + size <= data.length; at += size) out.push(data.subarray(at, at + size));
    return out;
}

/** The displayed area of a picture as I420 bytes, without padding. */
export function toI420(p) {
    const w = p.width, h = p.height, cw = w >> 1, ch = h >> 1;
    const out = new Uint8Array(w * h + 2 * cw * ch);
    for (let j = 0; j < h; j++) out.set(p.y.subarray(j * p.codedWidth, j * p.codedWidth + w), j * w);
    let at = w * h;
    const cs = p.chromaStride();
    for (let j = 0; j < ch; j++) out.set(p.u.subarray(j * cs, j * cs + cw), at + j * cw);
    at += cw * ch;
    for (let j = 0; j < ch; j++) out.set(p.v.subarray(j * cs, j * cs + cw), at + j * cw);
    return out;
}

export function psnr(a, b) {
    let sum = 0;
    for (let i = 0; i < a.length; i++) {
        const d = a[i] - b[i];
        sum += d * d;
    }
    if (sum === 0) return Infinity;
    return 10 * Math.log10((255 * 255 * a.length) / sum);
}
