// The server's packet format: a 4-byte little-endian header (16-bit payload
// length, key flag, kind) and the payload, back to back in an endless body.
export const KIND_STATUS = 0;
export const KIND_VIDEO = 1;
export const KIND_AUDIO = 3;
export const KIND_CHAT = 255;

export class PacketSplitter {
    constructor(onPacket) {
        this.onPacket = onPacket;
        this.buffer = new Uint8Array(0);
    }

    /** Adds a chunk of the body; calls onPacket(kind, key, payload) for each whole packet. */
    push(chunk) {
        let data = chunk;
        if (this.buffer.length) {
            data = new Uint8Array(this.buffer.length + chunk.length);
            data.set(this.buffer, 0);
            data.set(chunk, this.buffer.length);
        }
        let at = 0;
        while (data.length - at >= 4) {
            const length = data[at] | (data[at + 1] << 8);
            if (data.length - at - 4 < length) break;
            const payload = data.slice(at + 4, at + 4 + length);
            this.onPacket(data[at + 3], data[at + 2] === 1, payload);
            at += 4 + length;
        }
        this.buffer = data.slice(at);
    }

    reset() {
        this.buffer = new Uint8Array(0);
    }
}
