// The Vorbis decoder proper: libvorbis compiled to WebAssembly, from the npm
// package @wasm-audio-decoders/ogg-vorbis, used packet by packet (the page
// does its own Ogg demultiplexing, since every packet carries a clock stamp).
// A new header set needs a fresh libvorbis state; instantiating one is
// asynchronous, so a spare is always kept ready.
import { WASMAudioDecoderCommon } from "@wasm-audio-decoders/common";
// The packet-level decoder is not among the package's exports, so it is
// reached by its file (pinned by package-lock.json).
import { Decoder } from "../node_modules/@wasm-audio-decoders/ogg-vorbis/src/OggVorbisDecoder.js";

// The library sets up its shared static parts when first constructed.
new WASMAudioDecoderCommon();

function makeDecoder() {
    const d = new Decoder();
    const entry = { decoder: d, ready: false, failed: false };
    d.ready.then(
        () => (entry.ready = true),
        () => (entry.failed = true),
    );
    return entry;
}

export class VorbisEngine {
    constructor() {
        this.spare = makeDecoder();
        this.active = null;
    }

    /** Resolves once a decoder can be started. */
    get ready() {
        return this.spare.decoder.ready;
    }

    /** The three header packets (without stamps); false when no decoder is ready yet. */
    start(headers) {
        if (!this.spare.ready) {
            if (this.spare.failed) this.spare = makeDecoder();
            return false;
        }
        if (this.active) {
            try {
                this.active.free();
            } catch {
                // already gone
            }
        }
        this.active = this.spare.decoder;
        this.spare = makeDecoder();
        // The identification packet opens the stream (beginning of stream);
        // the library supplies its own empty comment packet, then the setup.
        this.active.sendSetupHeader(headers[0]);
        this.active.sendSetupHeader(headers[2]);
        this.active.initDsp();
        return true;
    }

    /** One audio packet → { samples: [Float32Array per channel], rate }. */
    decode(packet) {
        if (!this.active) return null;
        const out = this.active.decodePackets([packet]);
        if (out.errors && out.errors.length) return null;
        return { samples: out.channelData, rate: out.sampleRate };
    }
}
