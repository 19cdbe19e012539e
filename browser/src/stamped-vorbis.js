// The broadcast's sound: records of whole Ogg pages whose packets are Vorbis
// packets each preceded by a 4-byte little-endian clock stamp. The stamps are
// taken off, decoding starts at the first complete header set (whose
// identification packet is handed over as the beginning of the stream, even
// for a viewer that joined late), a repeated identical set is passed over and
// a different one starts the decoder afresh.

const STAMP_BYTES = 4;
const HEADER_BYTES = 27;
/** Vorbis packets of this stream are small; anything larger is damage. */
const MAX_PACKET_BYTES = 256 * 1024;

const CRC_TABLE = (() => {
    const t = new Int32Array(256);
    for (let i = 0; i < 256; i++) {
        let r = i << 24;
        for (let k = 0; k < 8; k++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
        t[i] = r;
    }
    return t;
})();

function le32(b, i) {
    return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
}

/** The Ogg checksum of a page, computed with its checksum field taken as zero. */
function crc(b, start, stop) {
    let c = 0;
    for (let i = start; i < stop; i++) {
        const v = i >= start + 22 && i < start + 26 ? 0 : b[i];
        c = (c << 8) ^ CRC_TABLE[((c >>> 24) ^ v) & 0xff];
    }
    return c;
}

/**
 * Splits a record into pages, checking each page's capture pattern, version,
 * length and checksum; the record is cut off at the first bad page.
 */
export function* oggPages(data) {
    let at = 0;
    const end = data.length;
    while (end - at >= HEADER_BYTES) {
        if (data[at] !== 0x4f || data[at + 1] !== 0x67 || data[at + 2] !== 0x67 || data[at + 3] !== 0x53 ||
            data[at + 4] !== 0) return;
        const count = data[at + 26];
        const headerLength = HEADER_BYTES + count;
        if (end - at < headerLength) return;
        const segments = data.subarray(at + HEADER_BYTES, at + headerLength);
        let bodyLength = 0;
        for (const s of segments) bodyLength += s;
        if (end - at - headerLength < bodyLength) return;
        const pageEnd = at + headerLength + bodyLength;
        if (crc(data, at, pageEnd) !== le32(data, at + 22)) return;
        // The sample position after the page's last complete packet; -1 (all
        // bits set) when no packet ends on the page, given as null.
        const granuleLow = le32(data, at + 6) >>> 0;
        const granuleHigh = le32(data, at + 10);
        yield {
            continued: (data[at + 5] & 1) !== 0,
            granule: granuleHigh === -1 && granuleLow === 0xffffffff ? null : granuleHigh * 0x100000000 + granuleLow,
            serial: le32(data, at + 14),
            sequence: le32(data, at + 18),
            segments,
            body: data.subarray(at + headerLength, pageEnd),
        };
        at = pageEnd;
    }
}

/**
 * Joins page segments into packets. When a page is missing (a gap in the
 * sequence numbers, another stream, or a join in the middle of a packet) the
 * incomplete packet is dropped rather than glued to the wrong bytes.
 */
export class OggPacketAssembler {
    constructor() {
        this.reset();
    }

    reset() {
        this.partial = [];
        this.partialBytes = 0;
        this.haveLastPage = false;
        this.lastSerial = 0;
        this.lastSequence = 0;
    }

    /** Adds one page and returns the packets it completes. */
    add(page) {
        const done = [];
        const inSequence = this.haveLastPage && page.serial === this.lastSerial &&
            page.sequence === ((this.lastSequence + 1) | 0);
        this.haveLastPage = true;
        this.lastSerial = page.serial;
        this.lastSequence = page.sequence;
        let havePartial = this.partial.length > 0;
        if (!inSequence || !page.continued) {
            this.partial = [];
            this.partialBytes = 0;
            havePartial = false;
        }
        // A continued page whose start we do not have begins with the tail of
        // a packet: skip segments up to the end of that packet.
        let skipping = page.continued && !havePartial;
        let at = 0;
        for (const length of page.segments) {
            if (!skipping) {
                if (this.partialBytes + length > MAX_PACKET_BYTES) {
                    this.partial = [];
                    this.partialBytes = 0;
                    skipping = true;
                } else {
                    this.partial.push(page.body.subarray(at, at + length));
                    this.partialBytes += length;
                }
            }
            at += length;
            if (length < 255) {
                if (!skipping) done.push(concat(this.partial, this.partialBytes));
                this.partial = [];
                this.partialBytes = 0;
                skipping = false;
            }
        }
        return done;
    }
}

function concat(parts, total) {
    const out = new Uint8Array(total);
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}

function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
}

/**
 * engine: the Vorbis decoder proper, with start(headers) → true when the
 * three header packets were taken (the first is the beginning of the
 * stream), and decode(packet) → { samples: Float32Array[], rate } or null.
 * onPcm(channels, rate, stampMs, granuleEnd) receives the decoded sound of
 * each page: the packets that end on it, joined, with the stamp of the last
 * and the page's granule (the sample position where the sound ends; null
 * when the page does not say).
 */
export class StampedVorbisDecoder {
    constructor(engine, onPcm) {
        this.engine = engine;
        this.onPcm = onPcm;
        this.assembler = new OggPacketAssembler();
        this.pending = [];
        this.active = null;
        this.decoding = false;
        this.framesDecoded = 0;
        this.headerSetsStarted = 0;
        this.packetsRefused = 0;
    }

    /** One audio record: zero or more whole Ogg pages. Damaged bytes are passed over. */
    addRecord(payload) {
        for (const page of oggPages(payload)) {
            const decoded = [];
            let stamp = 0;
            let rate = 0;
            for (const packet of this.assembler.add(page)) {
                const result = this.addPacket(packet);
                if (result) {
                    decoded.push(result.samples);
                    stamp = result.stamp;
                    rate = result.rate;
                }
            }
            if (decoded.length) this.onPcm(joinChannels(decoded), rate, stamp, page.granule);
        }
    }

    /** Forgets everything: decoding starts again at the next header set. */
    reset() {
        this.assembler.reset();
        this.pending = [];
        this.active = null;
        this.decoding = false;
    }

    /** Decodes one stamped packet: { samples, rate, stamp } or null (a header, nothing yet, damage). */
    addPacket(stamped) {
        if (stamped.length <= STAMP_BYTES) return null;
        const stamp = le32(stamped, 0) >>> 0;
        const type = stamped[STAMP_BYTES];
        const body = stamped.subarray(STAMP_BYTES);
        if (type & 1) {
            if (isVorbisHeader(body)) this.headerPacket(type, body);
            return null;
        }
        if (!this.decoding) return null;
        let result = null;
        try {
            result = this.engine.decode(body);
        } catch {
            result = null;
        }
        if (!result) {
            this.packetsRefused++;
            return null;
        }
        const frames = result.samples.length ? result.samples[0].length : 0;
        if (frames === 0) return null;
        this.framesDecoded += frames;
        return { samples: result.samples, rate: result.rate, stamp };
    }

    headerPacket(type, body) {
        const copy = body.slice();
        if (type === 1) {
            this.pending = [copy];
        } else if (type === 3 && this.pending.length === 1) {
            this.pending.push(copy);
        } else if (type === 5 && this.pending.length === 2) {
            this.pending.push(copy);
            const set = this.pending;
            this.pending = [];
            this.headerSetComplete(set);
        } else {
            this.pending = []; // a set out of order: wait for the next identification header
        }
    }

    headerSetComplete(set) {
        if (this.decoding && this.active.every((p, i) => sameBytes(p, set[i]))) return;
        this.decoding = false;
        let ok = false;
        try {
            ok = this.engine.start(set);
        } catch {
            ok = false;
        }
        if (!ok) {
            this.packetsRefused++;
            return;
        }
        this.active = set;
        this.decoding = true;
        this.headerSetsStarted++;
    }
}

/** The packets' sound end to end, channel by channel (a lone packet is passed as it is). */
function joinChannels(list) {
    if (list.length === 1) return list[0];
    const channels = Math.min(...list.map((c) => c.length));
    const out = [];
    for (let ch = 0; ch < channels; ch++) {
        let frames = 0;
        for (const c of list) frames += c[ch].length;
        const joined = new Float32Array(frames);
        let at = 0;
        for (const c of list) {
            joined.set(c[ch], at);
            at += c[ch].length;
        }
        out.push(joined);
    }
    return out;
}

function isVorbisHeader(p) {
    if (p.length < 7) return false;
    const tag = "vorbis";
    for (let i = 0; i < 6; i++) if (p[1 + i] !== tag.charCodeAt(i)) return false;
    return true;
}
