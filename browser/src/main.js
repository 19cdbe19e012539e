// The browser viewer: opens the "audiovideo" and "chat" streams, decodes the
// picture (our own MPEG-4 decoder) and the sound (libvorbis in WebAssembly),
// shows them through a canvas and Web Audio, and chats with the operator.
// This file wires the parts together and keeps the page's statistics.
import { ChatView } from "./chat-view.js";
import { KIND_AUDIO, KIND_CHAT, KIND_STATUS, KIND_VIDEO } from "./packets.js";
import { PictureView } from "./picture-view.js";
import { chatText, streamPath, viewerKey } from "./requests.js";
import { SoundOutput } from "./sound-output.js";
import { StampedVorbisDecoder } from "./stamped-vorbis.js";
import { keepStreamOpen } from "./transport.js";
import { VideoPlayer } from "./video-player.js";
import { VorbisEngine } from "./vorbis-engine.js";

const $ = (id) => document.getElementById(id);

// ------------------------------------------------------------ statistics

const counts = { framesDecoded: 0, framesDropped: 0, framesPainted: 0, audioFrames: 0, audioRecords: 0,
    chatLines: 0, reconnects: 0, state: "connecting", operator: "offline", firstFrameWasKey: null };
// decodeMs: per decoded frame; audioMs: per audio record that gave sound;
// paints: each painted picture's stamp and wall-clock time (ms since 1970).
const timings = { decodeMs: [], audioMs: [], paints: [] };
const MOST_TIMINGS = 2000;
const SAMPLES_KEPT = 8000 * 4;
let recentSamples = new Float32Array(0);
let soundRate = 0;

function keepTiming(list, value) {
    list.push(value);
    if (list.length > MOST_TIMINGS) list.splice(0, list.length - MOST_TIMINGS);
}

/** Read-only figures for tests and the curious: window.halvora.stats. */
const stats = {};
for (const key of Object.keys(counts)) Object.defineProperty(stats, key, { get: () => counts[key], enumerable: true });
Object.freeze(stats);

window.halvora = Object.freeze({
    stats,
    test: Object.freeze({
        /** The latest decoded sound (first channel, up to four seconds) and its rate. */
        recentSamples: () => ({ rate: soundRate, samples: Array.from(recentSamples) }),
        timings: () => JSON.parse(JSON.stringify(timings)),
    }),
});

// ----------------------------------------------------------------- state

function showState() {
    const s = $("state");
    s.textContent = { connecting: "Connecting…", live: "Live", reconnecting: "Reconnecting…" }[counts.state];
    s.dataset.state = counts.state;
    const o = $("operator");
    o.textContent = counts.operator === "online" ? "Operator online" : "Operator offline";
    o.dataset.state = counts.operator;
}

// ------------------------------------------------------- picture, sound

const sound = new SoundOutput();
const view = new PictureView($("picture"), () => sound.playingStamp(), (stamp, at) => {
    counts.framesPainted++;
    keepTiming(timings.paints, { stamp, at });
    $("waiting").hidden = true;
});

let payloadIsKey = false;
const video = new VideoPlayer((picture, stamp) => {
    if (counts.firstFrameWasKey === null) counts.firstFrameWasKey = payloadIsKey;
    view.add(picture, stamp);
});

function addVideo(payload, key) {
    const started = performance.now();
    const before = video.framesDecoded;
    payloadIsKey = key;
    video.addPayload(payload, key);
    counts.framesDecoded = video.framesDecoded;
    counts.framesDropped = video.framesDropped;
    if (video.framesDecoded > before) keepTiming(timings.decodeMs, performance.now() - started);
}

function keepSamples(mono) {
    const keep = Math.min(SAMPLES_KEPT, recentSamples.length + mono.length);
    const next = new Float32Array(keep);
    const old = recentSamples.subarray(Math.max(0, recentSamples.length - (keep - mono.length)));
    next.set(old, 0);
    next.set(mono.subarray(Math.max(0, mono.length - keep)), old.length);
    recentSamples = next;
}

const engine = new VorbisEngine();
const vorbis = new StampedVorbisDecoder(engine, (channels, rate, stamp) => {
    soundRate = rate;
    keepSamples(channels[0]);
    sound.play(channels, rate, stamp);
});
// Records that come before the WebAssembly is ready wait for it.
const earlyAudio = [];
let engineReady = false;
engine.ready.then(() => {
    engineReady = true;
    for (const r of earlyAudio.splice(0)) addAudio(r);
});

function addAudio(payload) {
    if (!engineReady) {
        earlyAudio.push(payload);
        return;
    }
    const started = performance.now();
    const before = vorbis.framesDecoded;
    vorbis.addRecord(payload);
    counts.audioRecords++;
    counts.audioFrames = vorbis.framesDecoded;
    if (vorbis.framesDecoded > before) keepTiming(timings.audioMs, performance.now() - started);
}

for (const event of ["pointerdown", "keydown", "touchend"]) {
    window.addEventListener(event, () => {
        if (sound.enable()) $("sound-hint").hidden = true;
    }, { capture: true });
}

// ------------------------------------------------------------- streams

const key = viewerKey();
const chat = new ChatView(document, key);

function streamEvents(onPacket, onOpen = () => {}) {
    return {
        onPacket,
        onOpen: () => {
            onOpen();
            counts.state = "live";
            showState();
        },
        onRetry: () => {
            counts.reconnects++;
            counts.state = "reconnecting";
            showState();
        },
    };
}

keepStreamOpen(streamPath("/audiovideo", key), streamEvents((kind, key, payload) => {
    if (kind === KIND_VIDEO) addVideo(payload, key);
    else if (kind === KIND_AUDIO) addAudio(payload);
}, () => {
    // A new connection starts at the next key frame and header set.
    video.restart();
    vorbis.reset();
}));

keepStreamOpen(streamPath("/chat", key), streamEvents((kind, key, payload) => {
    if (kind === KIND_CHAT) {
        counts.chatLines++;
        chat.addLine(chatText(payload));
    } else if (kind === KIND_STATUS) {
        counts.operator = chatText(payload) === "~online" ? "online" : "offline";
        showState();
    }
}));

showState();
