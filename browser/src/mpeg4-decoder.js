// MPEG-4 Simple Profile video decoder for the browser viewer: the same coding
// tools, results and damaged-input behaviour as the Java viewer's decoder
// (applet/src/quillon/video), written for typed arrays. A frame it cannot
// use raises DecodeError; nothing else leaves decode().

export class DecodeError extends Error {
    constructor(message) {
        super(message);
        this.name = "DecodeError";
    }
}

/** Larger pictures are refused rather than allocated. */
export const MAX_WIDTH = 1920;
export const MAX_HEIGHT = 1088;

const I_VOP = 0;
const P_VOP = 1;
/** The 22 bits that start a picture with the short header. */
const SHORT_HEADER_MARKER = 0x20;
const GOB_MARKER_BITS = 17;
/** Picture sizes of the short header's source_format codes 1..5. */
const SHORT_HEADER_SIZES = [[128, 96], [176, 144], [352, 288], [704, 576], [1408, 1152]];
const CHROMA_ROUND_16 = [0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2];
/** Offset of the third vector candidate (above right) from each luminance block. */
const CANDIDATE_C_OFFSET = [2, 1, 1, -1];

// Rows of 8 or 16 samples: a plain loop, since a subarray view per row would
// make garbage for every block.
function arraycopy(from, at, to, toAt, length) {
    for (let i = 0; i < length; i++) to[toAt + i] = from[at + i];
}

// ------------------------------------------------------------------- bits

const PADDING = 8;

/**
 * Reads a frame's bits most significant first. The frame is copied into a
 * buffer with zero padding behind it, so a look-ahead near the end reads
 * zeros; consuming bits beyond the end throws, which is how a frame that is
 * cut short ends up as a DecodeError.
 */
class BitReader {
    constructor() {
        this.buf = new Uint8Array(64 * 1024 + PADDING);
        this.limit = 0; // in bits
        this.pos = 0; // in bits
    }

    reset(data, offset, length) {
        if (this.buf.length < length + PADDING) this.buf = new Uint8Array(length + PADDING);
        this.buf.set(data.subarray(offset, offset + length), 0);
        this.buf.fill(0, length, length + PADDING);
        this.limit = length * 8;
        this.pos = 0;
    }

    position() {
        return this.pos;
    }

    /** The next n bits (1..24) without consuming them. */
    peek(n) {
        const b = this.buf;
        const p = this.pos >>> 3;
        const v = (b[p] << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
        return (v << (this.pos & 7)) >>> (32 - n);
    }

    /** The n bits (1..24) at bit position at, without consuming anything; zeros past the end. */
    peekAt(at, n) {
        if (at >= this.limit + PADDING * 8 - 32) return 0;
        const b = this.buf;
        const p = at >>> 3;
        const v = (b[p] << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
        return (v << (at & 7)) >>> (32 - n);
    }

    skip(n) {
        this.pos += n;
        if (this.pos > this.limit) throw new DecodeError("frame cut short");
    }

    read(n) {
        if (n === 0) return 0;
        if (n > 24) {
            const high = this.read(n - 16);
            return (high << 16) | this.read(16);
        }
        const v = this.peek(n);
        this.skip(n);
        return v;
    }

    readBit() {
        return this.read(1) !== 0;
    }

    marker() {
        // Marker bits guard against start-code emulation; a zero means the
        // headers are not what we think they are.
        if (this.read(1) !== 1) throw new DecodeError("marker bit missing");
    }

    alignToByte() {
        this.pos = (this.pos + 7) & ~7;
    }

    /**
     * Moves to the next byte-aligned start code prefix (00 00 01) and returns
     * its code byte after consuming the whole 32-bit code, or -1 at the end.
     */
    nextStartCode() {
        this.alignToByte();
        const b = this.buf;
        let p = this.pos >>> 3;
        const end = this.limit >>> 3;
        while (p + 3 < end) {
            if (b[p] === 0 && b[p + 1] === 0 && b[p + 2] === 1) {
                this.pos = (p + 4) * 8;
                return b[p + 3];
            }
            p++;
        }
        this.pos = this.limit;
        return -1;
    }
}

/**
 * A variable-length code decoded with one table lookup: the table is indexed
 * by the next maxLength bits and holds each code's value and length.
 */
class Vlc {
    constructor(codes, values) {
        let max = 0;
        for (const c of codes) max = Math.max(max, c.length);
        this.maxLength = max;
        this.table = new Int32Array(1 << max).fill(-1); // (value << 5) | length, or -1
        for (let i = 0; i < codes.length; i++) {
            const c = codes[i];
            const len = c.length;
            const prefix = parseInt(c, 2) << (max - len);
            for (let fill = 0; fill < 1 << (max - len); fill++) {
                if (this.table[prefix | fill] !== -1) throw new Error("codes overlap at " + c);
                this.table[prefix | fill] = (values[i] << 5) | len;
            }
        }
    }

    decode(br) {
        const entry = this.table[br.peek(this.maxLength)];
        if (entry === -1) throw new DecodeError("invalid code");
        br.skip(entry & 31);
        return entry >> 5;
    }
}

// ----------------------------------------------------------------- tables

/** Macroblock type and chroma pattern values: (type << 2) | cbpc; cbpc bit 1 = Cb, bit 0 = Cr. */
const STUFFING = -1;
const sequence = (n) => Array.from({ length: n }, (_, i) => i);

const MCBPC_INTRA = new Vlc(
    ["1", "001", "010", "011", "0001", "000001", "000010", "000011", "000000001"],
    [12, 13, 14, 15, 16, 17, 18, 19, STUFFING]);

const MCBPC_INTER = new Vlc(
    ["1", "0011", "0010", "000101",
                "011", "0000111", "0000110", "000000101",
                "010", "0000101", "0000100", "00000101",
                "00011", "00000100", "00000011", "0000011",
                "000100", "000000100", "000000011", "000000010",
                "000000001"],
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, STUFFING]);

const CBPY = new Vlc(
    ["0011", "00101", "00100", "1001", "00011", "0111", "000010", "1011",
                "00010", "000011", "0101", "1010", "0100", "1000", "0110", "11"],
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]);

const DC_SIZE_LUMA = new Vlc(
    ["011", "11", "10", "010", "001", "0001", "00001", "000001", "0000001",
                "00000001", "000000001", "0000000001", "00000000001"],
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);

const DC_SIZE_CHROMA = new Vlc(
    ["11", "10", "01", "001", "0001", "00001", "000001", "0000001", "00000001",
                "000000001", "0000000001", "00000000001", "000000000001"],
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);

const MOTION_CODE = new Vlc(
    ["1", "01", "001", "0001", "000011", "0000101", "0000100", "0000011",
                "000001011", "000001010", "000001001", "0000010001", "0000010000", "0000001111",
                "0000001110", "0000001101", "0000001100", "0000001011", "0000001010", "0000001001",
                "0000001000", "0000000111", "0000000110", "0000000101", "0000000100", "00000000111",
                "00000000110", "00000000101", "00000000100", "00000000011", "00000000010",
                "000000000011", "000000000010"],
    sequence(33));

/** Quantiser changes of dquant. */
const DQUANT = [-1, -2, 1, 2];
/** Coefficient event value: (last << 16) | (run << 8) | level; the escape code is ESCAPE. */
const ESCAPE = 1 << 20;
const ESCAPE_CODE = "0000011";

const INTRA_COEFFICIENTS = [
        ["10", "110", "1111", "01101", "01100", "010101", "010011", "010010", "0010111", "00011111",
            "00011110", "00011101", "000100101", "000100100", "000100011", "000100001", "0000100001",
            "0000100000", "0000001111", "0000001110", "00000000111", "00000000110", "00000100000",
            "00000100001", "000001010000", "000001010001", "000001010010"],
        ["1110", "010100", "0010110", "00011100", "000100000", "000011111", "0000001101", "00000100010",
            "000001010011", "000001010101"],
        ["01011", "0010101", "000011110", "0000001100", "000001010110"],
        ["010001", "00011011", "000011101", "0000001011"],
        ["010000", "000100010", "0000001010"],
        ["001101", "000011100", "0000001000"],
        ["0010010", "000011011", "000001010100"],
        ["0010100", "000011010", "000001010111"],
        ["00011001", "0000001001"],
        ["00011000", "00000100011"],
        ["00010111"], ["000011001"], ["000011000"], ["0000000111"], ["000001011000"],
];

const INTRA_COEFFICIENTS_LAST = [
        ["0111", "001100", "00010110", "000010111", "0000000110", "00000000101", "00000000100", "000001011001"],
        ["001111", "000010110", "0000000101"],
        ["001110", "0000000100"],
        ["0010001", "00000100100"],
        ["0010000", "00000100101"],
        ["0010011", "000001011010"],
        ["00010101", "000001011011"],
        ["00010100"], ["00010011"], ["00011010"], ["000010101"], ["000010100"], ["000010011"],
        ["000010010"], ["000010001"], ["00000100110"], ["00000100111"], ["000001011100"],
        ["000001011101"], ["000001011110"], ["000001011111"],
];

const INTER_COEFFICIENTS = [
        ["10", "1111", "010101", "0010111", "00011111", "000100101", "000100100", "0000100001",
            "0000100000", "00000000111", "00000000110", "00000100000"],
        ["110", "010100", "00011110", "0000001111", "00000100001", "000001010000"],
        ["1110", "00011101", "0000001110", "000001010001"],
        ["01101", "000100011", "0000001101"],
        ["01100", "000100010", "000001010010"],
        ["01011", "0000001100", "000001010011"],
        ["010011", "0000001011", "000001010100"],
        ["010010", "0000001010"],
        ["010001", "0000001001"],
        ["010000", "0000001000"],
        ["0010110", "000001010101"],
        ["0010101"], ["0010100"], ["00011100"], ["00011011"], ["000100001"], ["000100000"],
        ["000011111"], ["000011110"], ["000011101"], ["000011100"], ["000011011"], ["000011010"],
        ["00000100010"], ["00000100011"], ["000001010110"], ["000001010111"],
];

const INTER_COEFFICIENTS_LAST = [
        ["0111", "000011001", "00000000101"],
        ["001111", "00000000100"],
        ["001110"], ["001101"], ["001100"], ["0010011"], ["0010010"], ["0010001"], ["0010000"],
        ["00011010"], ["00011001"], ["00011000"], ["00010111"], ["00010110"], ["00010101"],
        ["00010100"], ["00010011"], ["000011000"], ["000010111"], ["000010110"], ["000010101"],
        ["000010100"], ["000010011"], ["000010010"], ["000010001"], ["0000000111"], ["0000000110"],
        ["0000000101"], ["0000000100"], ["00000100100"], ["00000100101"], ["00000100110"],
        ["00000100111"], ["000001011000"], ["000001011001"], ["000001011010"], ["000001011011"],
        ["000001011100"], ["000001011101"], ["000001011110"], ["000001011111"],
];

/** One coefficient code table with the limits its escape modes add to. */
class CoefficientTable {
    constructor(notLast, last) {
        /** maxLevel[last][run]: the largest level with a code of its own; 0 where none. */
        this.maxLevel = [new Int32Array(64), new Int32Array(64)];
        /** maxRun[last][level]: the longest run with a code of its own; -1 where none. */
        this.maxRun = [new Int32Array(2048).fill(-1), new Int32Array(2048).fill(-1)];
        const codes = [];
        const values = [];
        for (let l = 0; l < 2; l++) {
            const rows = l === 0 ? notLast : last;
            for (let run = 0; run < rows.length; run++) {
                this.maxLevel[l][run] = rows[run].length;
                for (let level = 1; level <= rows[run].length; level++) {
                    codes.push(rows[run][level - 1]);
                    values.push((l << 16) | (run << 8) | level);
                    this.maxRun[l][level] = Math.max(this.maxRun[l][level], run);
                }
            }
        }
        codes.push(ESCAPE_CODE);
        values.push(ESCAPE);
        this.vlc = new Vlc(codes, values);
    }
}

const INTRA = new CoefficientTable(INTRA_COEFFICIENTS, INTRA_COEFFICIENTS_LAST);
const INTER = new CoefficientTable(INTER_COEFFICIENTS, INTER_COEFFICIENTS_LAST);

function zigzag() {
    const scan = new Int32Array(64);
    let i = 0;
    for (let sum = 0; sum < 15; sum++) {
        for (let k = 0; k <= sum; k++) {
            const row = sum % 2 === 0 ? sum - k : k;
            const col = sum - row;
            if (row < 8 && col < 8) scan[i++] = row * 8 + col;
        }
    }
    return scan;
}

const ZIGZAG = zigzag();
/** Used for intra blocks with AC prediction from the left. */
const ALTERNATE_VERTICAL = Int32Array.from([
    0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3, 11, 4, 12,
    19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63]);
/** Used for intra blocks with AC prediction from above: the transpose of the vertical scan. */
const ALTERNATE_HORIZONTAL = ALTERNATE_VERTICAL.map((s) => (s % 8) * 8 + ((s / 8) | 0));

const T = { MCBPC_INTRA, MCBPC_INTER, CBPY, DC_SIZE_LUMA, DC_SIZE_CHROMA, MOTION_CODE, DQUANT, ESCAPE, STUFFING,
    INTRA, INTER, ZIGZAG, ALTERNATE_VERTICAL, ALTERNATE_HORIZONTAL };

// -------------------------------------------------------------------- IDCT

/*
 * The 8x8 inverse DCT in fixed point, rows then columns, each 1-D transform
 * split into its even and odd halves. Constants carry 14 fraction bits and the
 * rows keep extra bits for the columns, which keeps the result within one
 * step of the exact transform. The column sums need more than 32 bits, so
 * they are kept as (exact) doubles and shifted by a floor division.
 */
const IDCT_BITS = 14;
const ROW_SHIFT = IDCT_BITS - 6;
const COL_SHIFT = IDCT_BITS + 6;
const COL_SCALE = 1 / 2 ** COL_SHIFT;
const COL_ROUND = 2 ** (COL_SHIFT - 1);
const EVEN = new Int32Array(16); // EVEN[n * 4 + k]: weight of input 2k in output n (and 7 - n)
const ODD = new Int32Array(16); // ODD[n * 4 + k]: of input 2k + 1
function weight(n, k) {
    const scale = k === 0 ? Math.sqrt(0.125) : 0.5;
    return Math.round(scale * Math.cos(((2 * n + 1) * k * Math.PI) / 16) * (1 << IDCT_BITS));
}
for (let n = 0; n < 4; n++) {
    for (let k = 0; k < 4; k++) {
        EVEN[n * 4 + k] = weight(n, 2 * k);
        ODD[n * 4 + k] = weight(n, 2 * k + 1);
    }
}

class Idct {
    constructor() {
        this.rows = new Int32Array(64);
    }

    /**
     * Transforms block (coefficients in natural order) into out, and clears
     * block so the caller can fill it again for the next block.
     */
    inverse(block, out) {
        let onlyDc = true;
        for (let i = 1; i < 64; i++) {
            if (block[i] !== 0) {
                onlyDc = false;
                break;
            }
        }
        if (onlyDc) {
            // Exact halves round down. The project's encoder (libavcodec)
            // reconstructs flat blocks that way, and agreeing with the
            // encoder's own reconstruction keeps P-frame drift small.
            out.fill((block[0] + 3) >> 3);
            block[0] = 0;
            return;
        }
        const r = this.rows;
        const rr = 1 << (ROW_SHIFT - 1);
        for (let row = 0; row < 64; row += 8) {
            const x0 = block[row], x1 = block[row + 1], x2 = block[row + 2], x3 = block[row + 3];
            const x4 = block[row + 4], x5 = block[row + 5], x6 = block[row + 6], x7 = block[row + 7];
            if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) === 0) {
                const v = (EVEN[0] * x0 + rr) >> ROW_SHIFT;
                r.fill(v, row, row + 8);
                continue;
            }
            for (let n = 0; n < 4; n++) {
                const e = n * 4;
                const even = EVEN[e] * x0 + EVEN[e + 1] * x2 + EVEN[e + 2] * x4 + EVEN[e + 3] * x6;
                const odd = ODD[e] * x1 + ODD[e + 1] * x3 + ODD[e + 2] * x5 + ODD[e + 3] * x7;
                r[row + n] = (even + odd + rr) >> ROW_SHIFT;
                r[row + 7 - n] = (even - odd + rr) >> ROW_SHIFT;
            }
        }
        for (let col = 0; col < 8; col++) {
            const x0 = r[col], x1 = r[col + 8], x2 = r[col + 16], x3 = r[col + 24];
            const x4 = r[col + 32], x5 = r[col + 40], x6 = r[col + 48], x7 = r[col + 56];
            for (let n = 0; n < 4; n++) {
                const e = n * 4;
                const even = EVEN[e] * x0 + EVEN[e + 1] * x2 + EVEN[e + 2] * x4 + EVEN[e + 3] * x6;
                const odd = ODD[e] * x1 + ODD[e + 1] * x3 + ODD[e + 2] * x5 + ODD[e + 3] * x7;
                out[col + 8 * n] = Math.floor((even + odd + COL_ROUND) * COL_SCALE);
                out[col + 8 * (7 - n)] = Math.floor((even - odd + COL_ROUND) * COL_SCALE);
            }
        }
        block.fill(0);
    }
}

/**
 * One decoded picture in 4:2:0 planes. The planes cover whole macroblocks
 * (stride = codedWidth); width and height are the displayed size.
 */
export class Picture {
    constructor(width, height) {
        this.width = width;
        this.height = height;
        this.codedWidth = (width + 15) & ~15;
        this.codedHeight = (height + 15) & ~15;
        this.y = new Uint8Array(this.codedWidth * this.codedHeight);
        this.u = new Uint8Array((this.codedWidth * this.codedHeight) / 4);
        this.v = new Uint8Array((this.codedWidth * this.codedHeight) / 4);
    }

    chromaStride() {
        return this.codedWidth >> 1;
    }
}

/** Counts of what the decoder met, so that tests can tell which coding tools a stream used. */
function newStatistics() {
    return {
        intraMacroblocks: 0, acPredictedMacroblocks: 0, interMacroblocks: 0, fourVectorMacroblocks: 0,
        skippedMacroblocks: 0, edgePredictions: 0, halfSamplePredictions: 0, escapeCodes: 0, videoPackets: 0,
        shortHeaderPictures: 0, quantiserChanges: 0, largestFcode: 0, roundingControlVops: 0,
    };
}


/** A chroma vector from the sum of the four luminance vectors of a macroblock. */
function chromaFromSum(sum) {
    let a = Math.abs(sum);
    let c = ((a >> 4) << 1) + CHROMA_ROUND_16[a & 15];
    return sum < 0 ? -c : c;
}

function median(a, b, c) {
    return Math.max(Math.min(a, b), Math.min(Math.max(a, b), c));
}

/** H.263 inverse quantisation of every coefficient from index start on. */
function dequantise(coefficients, start, q) {
    let even = (q & 1) == 0 ? 1 : 0;
    for (let i = start; i < 64; i++) {
        let level = coefficients[i];
        if (level == 0) continue;
        if (level > 0) {
            coefficients[i] = Math.min(2047, q * (2 * level + 1) - even);
        } else {
            coefficients[i] = Math.max(-2048, -(q * (-2 * level + 1) - even));
        }
    }
}

function dcScaler(luma, q) {
    if (q < 5) return 8;
    if (luma) return q < 9 ? 2 * q : q < 25 ? q + 8 : 2 * q - 16;
    return q < 25 ? (q + 13) >> 1 : q - 6;
}

/** Division rounded to the nearest integer, halves away from zero (b > 0). */
function divideRounded(a, b) {
    return a >= 0 ? ((a + (b >> 1)) / b) | 0 : -(((-a + (b >> 1)) / b) | 0);
}

function clip(v, low, high) {
    return v < low ? low : v > high ? high : v;
}

function copyBlock(from, to, stride, x, y, size) {
    for (let j = 0; j < size; j++) {
        let at = (y + j) * stride + x;
        arraycopy(from, at, to, at, size);
    }
}


/**
 * Decodes MPEG-4 video of the Simple Profile, one compressed frame at a time:
 * the stream headers and I- and P-VOPs with intra DC/AC prediction, H.263
 * quantisation, one or four motion vectors per macroblock, half-sample motion
 * compensation with rounding control, vectors that point past the picture
 * edges, skipped macroblocks and resync markers; pictures with the short
 * header too. Anything beyond that is refused with a DecodeError.
 */
export class Mpeg4Decoder {
    constructor() {
        this.br = new BitReader();
        this.idct = new Idct();
        this.block = new Int32Array(64);
        this.spatial = new Int32Array(64);
        this.statistics = newStatistics();
        // Video object layer, from the latest layer header.
        this.haveLayer = false;
        this.width = 0;
        this.height = 0;
        this.mbWidth = 0;
        this.mbHeight = 0;
        this.timeIncrementBits = 0;
        this.resyncMarkerDisabled = false;
        // Pictures: the one being decoded and the reference for the next P-VOP.
        this.current = null;
        this.reference = null;
        this.haveReference = false;
        // The VOP being decoded.
        this.vopType = 0;
        this.rounding = 0;
        this.intraDcThreshold = 0;
        this.fcode = 1;
        this.quant = 1;
        this.slice = 0;
        this.shortHeader = false;
        // Per macroblock: video packet (-1 until decoded), intra flag, quantiser;
        // per 8x8 luminance block: motion vector in half samples.
        this.mbSlice = null;
        this.mbIntra = null;
        this.mbQuant = null;
        this.mvX = null;
        this.mvY = null;
        // Intra prediction per block position, for luminance (0), Cb (1) and Cr (2):
        // the dequantised DC and the quantised first row and column (7 values each).
        this.predDc = [null, null, null];
        this.predRow = [null, null, null];
        this.predCol = [null, null, null];
    }


    /**
     * Decodes one compressed frame (stream headers, then one VOP). Returns the
     * decoded picture, which stays valid until the next call, or null when the
     * data held no VOP or a VOP that was not coded before any picture exists.
     * A damaged or unsupported frame throws; decoding continues correctly from
     * the next frame that starts with an I-VOP.
     */
    decode(data, offset, length) {
        try {
            return this.decodeFrame(data, offset, length);
        } catch (e) {
            this.haveReference = false;
            if (e instanceof DecodeError) throw e;
            // Damaged data can drive a computed index anywhere (typed arrays
            // then read undefined, which turns into NaN); none of that may
            // leave the decoder as anything but a refused frame.
            throw new DecodeError("damaged frame (" + (e && e.name) + ")");
        }
    }

    /** Forgets the reference picture: the next frame must start with an I-VOP. */
    reset() {
        this.haveReference = false;
    }

    hasReference() {
        return this.haveReference;
    }

    decodeFrame(data, offset, length) {
        if (offset < 0 || length < 0 || offset + length > data.length) throw new DecodeError("bad frame bounds");
        this.br.reset(data, offset, length);
        // A frame refused halfway leaves coefficients behind; none may leak into this one.
        this.block.fill(0);
        this.shortHeader = false;
        if (length >= 3 && this.br.peek(22) == SHORT_HEADER_MARKER) return this.decodeShortHeaderPicture();
        for (;;) {
            let code = this.br.nextStartCode();
            if (code < 0) return null;
            if (code >= 0x20 && code <= 0x2F) {
                this.parseLayer();
            } else if (code == 0xB6) {
                return this.decodeVop();
            }
            // Visual object sequence and visual object headers, groups of VOPs
            // and user data carry nothing this decoder needs.
        }
    }

    // ---------------------------------------------------------------- headers

    parseLayer() {
        this.haveLayer = false;
        this.br.skip(1); // random_accessible_vol
        this.br.skip(8); // video_object_type_indication
        let verid = 1;
        if (this.br.readBit()) {
            verid = this.br.read(4);
            this.br.skip(3); // priority
        }
        if (this.br.read(4) == 15) this.br.skip(16); // aspect ratio, extended
        if (this.br.readBit()) { // vol_control_parameters
            if (this.br.read(2) != 1) throw new DecodeError("only 4:2:0 is decoded");
            this.br.skip(1); // low_delay
            if (this.br.readBit()) { // vbv_parameters
                this.br.skip(15);
                this.br.marker();
                this.br.skip(15);
                this.br.marker();
                this.br.skip(15);
                this.br.marker();
                this.br.skip(3 + 11);
                this.br.marker();
                this.br.skip(15);
                this.br.marker();
            }
        }
        if (this.br.read(2) != 0) throw new DecodeError("only rectangular pictures are decoded");
        this.br.marker();
        let resolution = this.br.read(16);
        if (resolution == 0) throw new DecodeError("zero time resolution");
        this.br.marker();
        let bits = Math.max(1, 32 - Math.clz32(resolution - 1));
        if (this.br.readBit()) this.br.skip(bits); // fixed_vop_rate, fixed_vop_time_increment
        this.br.marker();
        let w = this.br.read(13);
        this.br.marker();
        let h = this.br.read(13);
        this.br.marker();
        if (w == 0 || h == 0 || w > MAX_WIDTH || h > MAX_HEIGHT) throw new DecodeError("bad picture size");
        if (this.br.readBit()) throw new DecodeError("interlaced video is not decoded");
        if (!this.br.readBit()) throw new DecodeError("overlapped motion compensation is not decoded");
        if (this.br.read(verid == 1 ? 1 : 2) != 0) throw new DecodeError("sprites are not decoded");
        if (this.br.readBit()) { // not_8_bit
            let quantPrecision = this.br.read(4);
            let bitsPerPixel = this.br.read(4);
            if (quantPrecision != 5 || bitsPerPixel != 8) throw new DecodeError("only 8-bit video is decoded");
        }
        if (this.br.readBit()) { // quant_type: MPEG matrices
            if (this.br.readBit()) this.skipMatrix();
            if (this.br.readBit()) this.skipMatrix();
            throw new DecodeError("MPEG quantisation is not decoded");
        }
        if (verid != 1 && this.br.readBit()) throw new DecodeError("quarter-sample motion is not decoded");
        if (!this.br.readBit()) throw new DecodeError("complexity estimation is not decoded");
        let noResync = this.br.readBit();
        if (this.br.readBit()) throw new DecodeError("data partitioning is not decoded");
        if (verid != 1) {
            if (this.br.readBit()) throw new DecodeError("NEWPRED is not decoded");
            if (this.br.readBit()) throw new DecodeError("reduced resolution VOPs are not decoded");
        }
        if (this.br.readBit()) throw new DecodeError("scalability is not decoded");

        this.resyncMarkerDisabled = noResync;
        this.timeIncrementBits = bits;
        if (w != this.width || h != this.height || this.current == null) this.allocate(w, h);
        this.haveLayer = true;
    }

    skipMatrix() {
        for (let i = 0; i < 64; i++) {
            if (this.br.read(8) == 0) break;
        }
    }

    allocate(w, h) {
        this.width = w;
        this.height = h;
        this.mbWidth = (w + 15) >> 4;
        this.mbHeight = (h + 15) >> 4;
        this.current = new Picture(w, h);
        this.reference = new Picture(w, h);
        this.haveReference = false;
        let mbs = this.mbWidth * this.mbHeight;
        this.mbSlice = new Int32Array(mbs);
        this.mbIntra = new Uint8Array(mbs);
        this.mbQuant = new Int32Array(mbs);
        this.mvX = new Int32Array(mbs * 4);
        this.mvY = new Int32Array(mbs * 4);
        this.predDc[0] = new Int32Array(mbs * 4);
        this.predRow[0] = new Int32Array(mbs * 4 * 8);
        this.predCol[0] = new Int32Array(mbs * 4 * 8);
        for (let p = 1; p < 3; p++) {
            this.predDc[p] = new Int32Array(mbs);
            this.predRow[p] = new Int32Array(mbs * 8);
            this.predCol[p] = new Int32Array(mbs * 8);
        }
    }

    decodeVop() {
        if (!this.haveLayer) throw new DecodeError("VOP before a video object layer header");
        let type = this.br.read(2);
        if (type != I_VOP && type != P_VOP) throw new DecodeError("only I- and P-VOPs are decoded");
        while (this.br.readBit()) {
            // modulo_time_base: whole seconds, not needed for display
        }
        this.br.marker();
        this.br.skip(this.timeIncrementBits);
        this.br.marker();
        if (!this.br.readBit()) { // vop_coded: nothing changed since the last picture
            return this.haveReference ? this.reference : null;
        }
        if (type == P_VOP && !this.haveReference) throw new DecodeError("P-VOP without a this.reference picture");
        this.rounding = type == P_VOP ? this.br.read(1) : 0;
        this.intraDcThreshold = this.br.read(3);
        this.quant = this.br.read(5);
        if (this.quant == 0) throw new DecodeError("zero quantiser");
        this.fcode = 1;
        if (type == P_VOP) {
            this.fcode = this.br.read(3);
            if (this.fcode == 0) throw new DecodeError("zero vector range");
        }
        this.vopType = type;
        this.statistics.largestFcode = Math.max(this.statistics.largestFcode, this.fcode);
        if (this.rounding != 0) this.statistics.roundingControlVops++;
        this.decodeMacroblocks();

        let done = this.current;
        this.current = this.reference;
        this.reference = done;
        this.haveReference = true;
        return done;
    }

    /** A picture with the short header: its own picture header, then groups of macroblock rows. */
    decodeShortHeaderPicture() {
        this.br.skip(22 + 8); // marker, temporal_reference
        this.br.marker();
        if (this.br.readBit()) throw new DecodeError("bad short header");
        this.br.skip(3); // split screen, document camera, picture freeze release
        let format = this.br.read(3);
        if (format < 1 || format > 5) throw new DecodeError("short header picture size not decoded");
        let type = this.br.read(1);
        if (this.br.read(4) != 0) throw new DecodeError("H.263 optional modes are not decoded");
        let q = this.br.read(5);
        if (q == 0) throw new DecodeError("zero quantiser");
        if (this.br.readBit()) throw new DecodeError("continuous presence multipoint is not decoded");
        while (this.br.readBit()) this.br.skip(8); // extra insertion information
        let w = SHORT_HEADER_SIZES[format - 1][0];
        let h = SHORT_HEADER_SIZES[format - 1][1];
        if (w > MAX_WIDTH || h > MAX_HEIGHT) throw new DecodeError("bad picture size");
        if (w != this.width || h != this.height || this.current == null) this.allocate(w, h);
        if (type == P_VOP && !this.haveReference) throw new DecodeError("P-picture without a this.reference picture");
        this.shortHeader = true;
        this.vopType = type;
        this.quant = q;
        this.rounding = 0;
        this.fcode = 1;
        this.intraDcThreshold = 0;
        this.statistics.shortHeaderPictures++;

        let rowsPerGroup = h <= 288 ? 1 : h <= 576 ? 2 : 4;
        let groups = (this.mbHeight / rowsPerGroup) | 0;
        this.mbSlice.fill(-1);
        this.slice = 0;
        for (let g = 0; g < groups; g++) {
            if (g > 0 && this.groupHeaderAhead()) {
                if (this.br.read(5) != g) throw new DecodeError("group of blocks out of place");
                this.br.skip(2); // gob_frame_id
                q = this.br.read(5);
                if (q == 0) throw new DecodeError("zero quantiser");
                this.quant = q;
                this.slice++;
                this.statistics.videoPackets++;
            }
            for (let mby = g * rowsPerGroup; mby < (g + 1) * rowsPerGroup; mby++) {
                for (let mbx = 0; mbx < this.mbWidth; mbx++) this.decodeMacroblock(mbx, mby);
            }
        }
        let done = this.current;
        this.current = this.reference;
        this.reference = done;
        this.haveReference = true;
        return done;
    }

    /** A group-of-blocks header, possibly after zero bits up to the let boundary; consumed when found. */
    groupHeaderAhead() {
        let p = this.br.position();
        if (this.br.peekAt(p, GOB_MARKER_BITS) == 1) {
            this.br.skip(GOB_MARKER_BITS);
            return true;
        }
        let aligned = (p + 7) & ~7;
        if (aligned != p && this.br.peekAt(p, aligned - p) == 0 && this.br.peekAt(aligned, GOB_MARKER_BITS) == 1) {
            this.br.skip(aligned - p + GOB_MARKER_BITS);
            return true;
        }
        return false;
    }

    decodeMacroblocks() {
        let total = this.mbWidth * this.mbHeight;
        let numberBits = Math.max(1, 32 - Math.clz32(total - 1));
        this.mbSlice.fill(-1);
        this.slice = 0;
        for (let mb = 0; mb < total; mb++) {
            if (mb > 0 && !this.resyncMarkerDisabled && this.resyncMarkerAhead()) {
                let number = this.br.read(numberBits);
                if (number != mb) throw new DecodeError("video packet out of place");
                let q = this.br.read(5);
                if (q == 0) throw new DecodeError("zero quantiser");
                this.quant = q;
                if (this.br.readBit()) { // header_extension_code repeats the VOP header
                    while (this.br.readBit()) {
                        // modulo_time_base
                    }
                    this.br.marker();
                    this.br.skip(this.timeIncrementBits);
                    this.br.marker();
                    this.br.skip(2 + 3);
                    if (this.vopType != I_VOP) this.br.skip(3);
                }
                this.slice++;
                this.statistics.videoPackets++;
            }
            this.decodeMacroblock(mb % this.mbWidth, (mb / this.mbWidth) | 0);
        }
    }

    /** Stuffing to the byte boundary (a 0, then 1s) followed by a resync marker; consumed when found. */
    resyncMarkerAhead() {
        let p = this.br.position();
        let stuffing = 8 - (p & 7);
        if (this.br.peekAt(p, stuffing) != (1 << (stuffing - 1)) - 1) return false;
        let markerBits = this.vopType == I_VOP ? 17 : 16 + this.fcode;
        if (this.br.peekAt(p + stuffing, markerBits) != 1) return false;
        this.br.skip(stuffing + markerBits);
        return true;
    }

    // ----------------------------------------------------------- macroblocks

    decodeMacroblock(mbx, mby) {
        let mb = mby * this.mbWidth + mbx;
        this.mbSlice[mb] = this.slice;
        let mcbpc;
        if (this.vopType == I_VOP) {
            do {
                mcbpc = T.MCBPC_INTRA.decode(this.br);
            } while (mcbpc == T.STUFFING);
        } else {
            for (;;) {
                if (this.br.readBit()) { // not_coded
                    this.skippedMacroblock(mbx, mby, mb);
                    return;
                }
                mcbpc = T.MCBPC_INTER.decode(this.br);
                if (mcbpc != T.STUFFING) break;
            }
        }
        let type = mcbpc >> 2;
        let cbpc = mcbpc & 3;
        if (this.shortHeader && type == 2) throw new DecodeError("four vectors in a short header picture");
        if (type >= 3) {
            let acPrediction = !this.shortHeader && this.br.readBit();
            let cbpy = T.CBPY.decode(this.br);
            if (type == 4) this.changeQuant();
            this.intraMacroblock(mbx, mby, mb, (cbpy << 2) | cbpc, acPrediction);
        } else {
            let cbpy = 15 - T.CBPY.decode(this.br);
            if (type == 1) this.changeQuant();
            this.interMacroblock(mbx, mby, mb, (cbpy << 2) | cbpc, type == 2);
        }
    }

    changeQuant() {
        this.statistics.quantiserChanges++;
        this.quant = Math.max(1, Math.min(31, this.quant + T.DQUANT[this.br.read(2)]));
    }

    skippedMacroblock(mbx, mby, mb) {
        this.mbIntra[mb] = false;
        this.mbQuant[mb] = this.quant;
        this.statistics.skippedMacroblocks++;
        this.setVectors(mbx, mby, 0, 0);
        copyBlock(this.reference.y, this.current.y, this.current.codedWidth, mbx * 16, mby * 16, 16);
        let cs = this.current.chromaStride();
        copyBlock(this.reference.u, this.current.u, cs, mbx * 8, mby * 8, 8);
        copyBlock(this.reference.v, this.current.v, cs, mbx * 8, mby * 8, 8);
    }

    setVectors(mbx, mby, x, y) {
        let stride = 2 * this.mbWidth;
        let g = 2 * mby * stride + 2 * mbx;
        this.mvX[g] = this.mvX[g + 1] = this.mvX[g + stride] = this.mvX[g + stride + 1] = x;
        this.mvY[g] = this.mvY[g + 1] = this.mvY[g + stride] = this.mvY[g + stride + 1] = y;
    }

    intraMacroblock(mbx, mby, mb, cbp, acPrediction) {
        this.mbIntra[mb] = true;
        this.mbQuant[mb] = this.quant;
        this.statistics.intraMacroblocks++;
        if (acPrediction) this.statistics.acPredictedMacroblocks++;
        this.setVectors(mbx, mby, 0, 0);
        let dcCoded = this.intraDcThreshold == 0 || (this.intraDcThreshold < 7 && this.quant < 11 + 2 * this.intraDcThreshold);
        for (let b = 0; b < 6; b++) {
            if (this.shortHeader) {
                this.shortHeaderIntraBlock((cbp & (32 >> b)) != 0);
            } else {
                this.intraBlock(mbx, mby, b, (cbp & (32 >> b)) != 0, acPrediction, dcCoded);
            }
            this.idct.inverse(this.block, this.spatial);
            if (b < 4) {
                this.storeBlock(this.current.y, this.current.codedWidth, mbx * 16 + 8 * (b & 1), mby * 16 + 8 * (b >> 1));
            } else {
                this.storeBlock(b == 4 ? this.current.u : this.current.v, this.current.chromaStride(), mbx * 8, mby * 8);
            }
        }
    }

    /** Whether the block at grid position (gx, gy) of plane p can serve intra prediction. */
    intraAvailable(p, gx, gy) {
        if (gx < 0 || gy < 0) return false;
        let mb = p == 0 ? (gy >> 1) * this.mbWidth + (gx >> 1) : gy * this.mbWidth + gx;
        return this.mbSlice[mb] == this.slice && this.mbIntra[mb];
    }

    macroblockOf(p, gx, gy) {
        return p == 0 ? (gy >> 1) * this.mbWidth + (gx >> 1) : gy * this.mbWidth + gx;
    }

    /** Reads one intra block and leaves its dequantised coefficients in block. */
    intraBlock(mbx, mby, b, coded, acPrediction, dcCoded) {
        let p = b < 4 ? 0 : b - 3;
        let gx = p == 0 ? 2 * mbx + (b & 1) : mbx;
        let gy = p == 0 ? 2 * mby + (b >> 1) : mby;
        let gw = p == 0 ? 2 * this.mbWidth : this.mbWidth;
        let dcs = this.predDc[p];
        let hasA = this.intraAvailable(p, gx - 1, gy);
        let hasB = this.intraAvailable(p, gx - 1, gy - 1);
        let hasC = this.intraAvailable(p, gx, gy - 1);
        let here = gy * gw + gx;
        let fa = hasA ? dcs[here - 1] : 1024;
        let fb = hasB ? dcs[here - gw - 1] : 1024;
        let fc = hasC ? dcs[here - gw] : 1024;
        let fromAbove = Math.abs(fa - fb) < Math.abs(fb - fc);
        let scan = !acPrediction ? T.ZIGZAG
                : fromAbove ? T.ALTERNATE_HORIZONTAL : T.ALTERNATE_VERTICAL;

        let qf = this.block;
        let start = 0;
        if (dcCoded) {
            let size = (p == 0 ? T.DC_SIZE_LUMA : T.DC_SIZE_CHROMA).decode(this.br);
            let diff = 0;
            if (size > 0) {
                diff = this.br.read(size);
                if ((diff >> (size - 1)) == 0) diff -= (1 << size) - 1;
                if (size > 8) this.br.marker();
            }
            qf[0] = diff;
            start = 1;
        }
        if (coded) this.readCoefficients(T.INTRA, scan, start);

        let scaler = dcScaler(p == 0, this.quant);
        qf[0] = clip(qf[0] + divideRounded(fromAbove ? fc : fa, scaler), -2048, 2047);
        if (acPrediction) {
            if (fromAbove && hasC) {
                let rows = this.predRow[p];
                let from = (here - gw) * 8;
                let q = this.mbQuant[this.macroblockOf(p, gx, gy - 1)];
                for (let i = 1; i < 8; i++) qf[i] = clip(qf[i] + this.rescale(rows[from + i], q), -2048, 2047);
            } else if (!fromAbove && hasA) {
                let cols = this.predCol[p];
                let from = (here - 1) * 8;
                let q = this.mbQuant[this.macroblockOf(p, gx - 1, gy)];
                for (let i = 1; i < 8; i++) qf[i * 8] = clip(qf[i * 8] + this.rescale(cols[from + i], q), -2048, 2047);
            }
        }
        let dc = clip(qf[0] * scaler, -2048, 2047);
        dcs[here] = dc;
        let rows = this.predRow[p];
        let cols = this.predCol[p];
        for (let i = 1; i < 8; i++) {
            rows[here * 8 + i] = qf[i];
            cols[here * 8 + i] = qf[i * 8];
        }
        qf[0] = dc;
        dequantise(qf, 1, this.quant);
    }

    /** An intra block of a short header picture: a fixed-length DC, no prediction. */
    shortHeaderIntraBlock(coded) {
        let dc = this.br.read(8);
        if (dc == 0 || dc == 128) throw new DecodeError("bad intra DC");
        if (coded) this.readCoefficients(T.INTER, T.ZIGZAG, 1);
        this.block[0] = (dc == 255 ? 128 : dc) * 8;
        dequantise(this.block, 1, this.quant);
    }

    /** A neighbour's quantised AC value brought to this block's quantiser. */
    rescale(value, neighbourQuant) {
        if (value == 0 || neighbourQuant == this.quant) return value;
        return divideRounded(value * neighbourQuant, this.quant);
    }

    interMacroblock(mbx, mby, mb, cbp, fourVectors) {
        this.mbIntra[mb] = false;
        this.mbQuant[mb] = this.quant;
        this.statistics.interMacroblocks++;
        if (fourVectors) this.statistics.fourVectorMacroblocks++;
        let stride = 2 * this.mbWidth;
        let g0 = 2 * mby * stride + 2 * mbx;
        if (fourVectors) {
            for (let k = 0; k < 4; k++) {
                let g = g0 + (k >> 1) * stride + (k & 1);
                this.decodeVector(2 * mbx + (k & 1), 2 * mby + (k >> 1), k, g);
            }
        } else {
            this.decodeVector(2 * mbx, 2 * mby, 0, g0);
            this.setVectors(mbx, mby, this.mvX[g0], this.mvY[g0]);
        }

        let ys = this.current.codedWidth;
        let cs = this.current.chromaStride();
        let cx;
        let cy;
        if (fourVectors) {
            let sx = 0;
            let sy = 0;
            for (let k = 0; k < 4; k++) {
                let g = g0 + (k >> 1) * stride + (k & 1);
                this.predict(this.reference.y, this.current.y, ys, this.current.codedWidth, this.current.codedHeight,
                        mbx * 16 + 8 * (k & 1), mby * 16 + 8 * (k >> 1), 8, this.mvX[g], this.mvY[g]);
                sx += this.mvX[g];
                sy += this.mvY[g];
            }
            cx = chromaFromSum(sx);
            cy = chromaFromSum(sy);
        } else {
            this.predict(this.reference.y, this.current.y, ys, this.current.codedWidth, this.current.codedHeight,
                    mbx * 16, mby * 16, 16, this.mvX[g0], this.mvY[g0]);
            cx = (this.mvX[g0] >> 1) | (this.mvX[g0] & 1);
            cy = (this.mvY[g0] >> 1) | (this.mvY[g0] & 1);
        }
        let cw = this.current.codedWidth >> 1;
        let ch = this.current.codedHeight >> 1;
        this.predict(this.reference.u, this.current.u, cs, cw, ch, mbx * 8, mby * 8, 8, cx, cy);
        this.predict(this.reference.v, this.current.v, cs, cw, ch, mbx * 8, mby * 8, 8, cx, cy);

        for (let b = 0; b < 6; b++) {
            if ((cbp & (32 >> b)) == 0) continue;
            this.readCoefficients(T.INTER, T.ZIGZAG, 0);
            dequantise(this.block, 0, this.quant);
            this.idct.inverse(this.block, this.spatial);
            if (b < 4) {
                this.addBlock(this.current.y, ys, mbx * 16 + 8 * (b & 1), mby * 16 + 8 * (b >> 1));
            } else {
                this.addBlock(b == 4 ? this.current.u : this.current.v, cs, mbx * 8, mby * 8);
            }
        }
    }

    // --------------------------------------------------------- motion vectors

    decodeVector(gx, gy, k, g) {
        let stride = 2 * this.mbWidth;
        let ax = gx - 1, ay = gy;
        let bx = gx, by = gy - 1;
        let cx = gx + CANDIDATE_C_OFFSET[k], cy = gy - 1;
        let va = this.vectorAvailable(ax, ay);
        let vb = this.vectorAvailable(bx, by);
        let vc = this.vectorAvailable(cx, cy);
        let px;
        let py;
        let invalid = (va ? 0 : 1) + (vb ? 0 : 1) + (vc ? 0 : 1);
        if (invalid == 3) {
            px = 0;
            py = 0;
        } else if (invalid == 2) {
            let at = va ? ay * stride + ax : vb ? by * stride + bx : cy * stride + cx;
            px = this.mvX[at];
            py = this.mvY[at];
        } else {
            let x1 = va ? this.mvX[ay * stride + ax] : 0, y1 = va ? this.mvY[ay * stride + ax] : 0;
            let x2 = vb ? this.mvX[by * stride + bx] : 0, y2 = vb ? this.mvY[by * stride + bx] : 0;
            let x3 = vc ? this.mvX[cy * stride + cx] : 0, y3 = vc ? this.mvY[cy * stride + cx] : 0;
            px = median(x1, x2, x3);
            py = median(y1, y2, y3);
        }
        this.mvX[g] = this.wrapVector(px + this.readVectorDifference());
        this.mvY[g] = this.wrapVector(py + this.readVectorDifference());
    }

    /** Candidates outside the picture, not yet decoded, or in another video packet do not count. */
    vectorAvailable(gx, gy) {
        if (gx < 0 || gy < 0 || gx >= 2 * this.mbWidth) return false;
        return this.mbSlice[(gy >> 1) * this.mbWidth + (gx >> 1)] == this.slice;
    }

    readVectorDifference() {
        let code = T.MOTION_CODE.decode(this.br);
        if (code == 0) return 0;
        let negative = this.br.readBit();
        let value = code;
        if (this.fcode > 1) {
            let r = this.fcode - 1;
            value = ((code - 1) << r) + this.br.read(r) + 1;
        }
        return negative ? -value : value;
    }

    wrapVector(v) {
        let r = this.fcode - 1;
        let low = -32 << r;
        let high = (32 << r) - 1;
        let range = 64 << r;
        if (v < low) v += range;
        else if (v > high) v -= range;
        return v;
    }

    // -------------------------------------------------------------- texture

    /** Reads coefficient events into block (quantised levels at their scan positions). */
    readCoefficients(table, scan, start) {
        let i = start;
        for (;;) {
            let event = table.vlc.decode(this.br);
            let last;
            let run;
            let level;
            if (event == T.ESCAPE) {
                this.statistics.escapeCodes++;
                if (this.shortHeader) { // fixed length with an 8-bit level
                    last = this.br.read(1);
                    run = this.br.read(6);
                    level = this.br.read(8);
                    if (level >= 128) level -= 256;
                    if (level == 0 || level == -128) throw new DecodeError("bad escaped level");
                } else if (!this.br.readBit()) { // level offset by the largest level of its run
                    event = table.vlc.decode(this.br);
                    if (event == T.ESCAPE) throw new DecodeError("escape inside escape");
                    last = event >> 16;
                    run = (event >> 8) & 0xFF;
                    level = (event & 0xFF) + table.maxLevel[last][run];
                    if (this.br.readBit()) level = -level;
                } else if (!this.br.readBit()) { // run offset by the longest run of its level
                    event = table.vlc.decode(this.br);
                    if (event == T.ESCAPE) throw new DecodeError("escape inside escape");
                    last = event >> 16;
                    level = event & 0xFF;
                    run = ((event >> 8) & 0xFF) + table.maxRun[last][level] + 1;
                    if (this.br.readBit()) level = -level;
                } else { // fixed length
                    last = this.br.read(1);
                    run = this.br.read(6);
                    this.br.marker();
                    level = this.br.read(12);
                    this.br.marker();
                    if (level >= 2048) level -= 4096;
                    if (level == 0) throw new DecodeError("zero level");
                }
            } else {
                last = event >> 16;
                run = (event >> 8) & 0xFF;
                level = event & 0xFF;
                if (this.br.readBit()) level = -level;
            }
            i += run;
            if (i > 63) throw new DecodeError("coefficients past the end of a this.block");
            this.block[scan[i]] = level;
            i++;
            if (last != 0) return;
        }
    }

    // --------------------------------------------------------------- pixels

    storeBlock(plane, stride, x, y) {
        let s = this.spatial;
        for (let j = 0; j < 8; j++) {
            let d = (y + j) * stride + x;
            for (let i = 0; i < 8; i++) {
                let v = s[j * 8 + i];
                plane[d + i] = (v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }

    addBlock(plane, stride, x, y) {
        let s = this.spatial;
        for (let j = 0; j < 8; j++) {
            let d = (y + j) * stride + x;
            for (let i = 0; i < 8; i++) {
                let v = (plane[d + i] & 0xFF) + s[j * 8 + i];
                plane[d + i] = (v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }

    /**
     * Half-sample motion compensation of a size x size block at (x, y) from
     * ref into dst. Samples outside the reference are those of its nearest
     * edge, which is what an edge-extended reference holds.
     */
    predict(ref, dst, stride, planeWidth, planeHeight, x, y, size, mvx, mvy) {
        let ix = x + (mvx >> 1);
        let iy = y + (mvy >> 1);
        let hx = mvx & 1;
        let hy = mvy & 1;
        let r1 = 1 - this.rounding;
        let r2 = 2 - this.rounding;
        if ((hx | hy) != 0) this.statistics.halfSamplePredictions++;
        if (ix >= 0 && iy >= 0 && ix + size + hx <= planeWidth && iy + size + hy <= planeHeight) {
            for (let j = 0; j < size; j++) {
                let s = (iy + j) * stride + ix;
                let d = (y + j) * stride + x;
                switch (hx | (hy << 1)) {
                    case 0:
                        arraycopy(ref, s, dst, d, size);
                        break;
                    case 1:
                        for (let i = 0; i < size; i++) {
                            dst[d + i] = (((ref[s + i] & 0xFF) + (ref[s + i + 1] & 0xFF) + r1) >> 1);
                        }
                        break;
                    case 2:
                        for (let i = 0; i < size; i++) {
                            dst[d + i] = (((ref[s + i] & 0xFF) + (ref[s + i + stride] & 0xFF) + r1) >> 1);
                        }
                        break;
                    default:
                        for (let i = 0; i < size; i++) {
                            let t = s + i;
                            dst[d + i] = (((ref[t] & 0xFF) + (ref[t + 1] & 0xFF) + (ref[t + stride] & 0xFF)
                                    + (ref[t + stride + 1] & 0xFF) + r2) >> 2);
                        }
                        break;
                }
            }
            return;
        }
        this.statistics.edgePredictions++;
        let maxX = planeWidth - 1;
        let maxY = planeHeight - 1;
        for (let j = 0; j < size; j++) {
            let y0 = clip(iy + j, 0, maxY) * stride;
            let y1 = clip(iy + j + hy, 0, maxY) * stride;
            let d = (y + j) * stride + x;
            for (let i = 0; i < size; i++) {
                let x0 = clip(ix + i, 0, maxX);
                let x1 = clip(ix + i + hx, 0, maxX);
                let a = ref[y0 + x0] & 0xFF;
                let b = ref[y0 + x1] & 0xFF;
                let c = ref[y1 + x0] & 0xFF;
                let e = ref[y1 + x1] & 0xFF;
                let v;
                switch (hx | (hy << 1)) {
                    case 0:
                        v = a;
                        break;
                    case 1:
                        v = (a + b + r1) >> 1;
                        break;
                    case 2:
                        v = (a + c + r1) >> 1;
                        break;
                    default:
                        v = (a + b + c + e + r2) >> 2;
                        break;
                }
                dst[d + i] = v;
            }
        }
    }
}
