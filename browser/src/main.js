// The browser viewer: opens the "audiovideo" and "chat" streams, decodes the
// picture (our own MPEG-4 decoder) and the sound (libvorbis in WebAssembly),
// plays them against one clock (picture and sound in step, a bounded delay
// behind live), and chats with the operator. This file wires the parts
// together and keeps the page's statistics.
import { ChatView } from "./chat-view.js";
import { AudioTimeline, DEFAULT_BOUND_MS, LOW_DELAY_BOUND_MS, PlayoutClock, SKIP_SHOWN_MS, StampUnwrapper }
    from "./media-clock.js";
import { KIND_AUDIO, KIND_CHAT, KIND_STATUS, KIND_VIDEO } from "./packets.js";
import { PictureView } from "./picture-view.js";
import { chatText, movedServerUrl, streamPath, viewerKey } from "./requests.js";
import { SoundOutput } from "./sound-output.js";
import { StampedVorbisDecoder } from "./stamped-vorbis.js";
import { keepStreamOpen } from "./transport.js";
import { stampOf, VideoPlayer } from "./video-player.js";
import { VorbisEngine } from "./vorbis-engine.js";

const $ = (id) => document.getElementById(id);

// ------------------------------------------------------------ statistics

const counts = { framesReceived: 0, framesDecoded: 0, framesDropped: 0, framesPainted: 0, audioFrames: 0,
    audioRecords: 0, chatLines: 0, reconnects: 0, reopened: 0, state: "connecting", mode: "live", operator: "offline",
    firstFrameWasKey: null };
// decodeMs: per decoded frame; audioMs: per audio record that gave sound;
// paints: each painted picture's stamp and wall-clock time (ms since 1970).
const timings = { decodeMs: [], audioMs: [], paints: [] };
const MOST_TIMINGS = 2000;
const SAMPLES_KEPT = 8000 * 4;
let recentSamples = new Float32Array(0);
let soundRate = 0;
// Bytes received in the latest seconds, for the rate: [{ at, bytes }].
const received = [];
const RATE_WINDOW_MS = 3000;

function keepTiming(list, value) {
    list.push(value);
    if (list.length > MOST_TIMINGS) list.splice(0, list.length - MOST_TIMINGS);
}

function countBytes(n, now) {
    received.push({ at: now, bytes: n });
    while (received.length && received[0].at < now - RATE_WINDOW_MS) received.shift();
}

function kbps(now) {
    while (received.length && received[0].at < now - RATE_WINDOW_MS) received.shift();
    let bytes = 0;
    for (const r of received) bytes += r.bytes;
    return Math.round((bytes * 8) / RATE_WINDOW_MS);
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
    const state = counts.state === "live" && counts.mode === "replay" ? "replay" : counts.state;
    s.textContent = { connecting: "Connecting…", live: "Live", replay: "Replay", reconnecting: "Reconnecting…" }[state];
    s.dataset.state = state;
    const o = $("operator");
    o.textContent = counts.operator === "online" ? "Operator online" : "Operator offline";
    o.dataset.state = counts.operator;
}

// ------------------------------------------------------- picture, sound

const LOW_DELAY_KEY = "halvora.lowDelay";
const lowDelay = $("low-delay");
lowDelay.checked = (() => {
    try {
        return localStorage.getItem(LOW_DELAY_KEY) === "1";
    } catch {
        return false;
    }
})();
const bound = () => (lowDelay.checked ? LOW_DELAY_BOUND_MS : DEFAULT_BOUND_MS);
lowDelay.addEventListener("change", () => {
    clock.setBound(bound());
    try {
        localStorage.setItem(LOW_DELAY_KEY, lowDelay.checked ? "1" : "0");
    } catch {
        // a page without storage keeps the choice until it is closed
    }
});

/** Without sound, the clock starts this long after the first picture, this far behind it. */
const PICTURE_ONLY_START_MS = 400;
const PICTURE_ONLY_BUFFER_MS = 60;

const clock = new PlayoutClock(bound());
const stamps = new StampUnwrapper();
const timeline = new AudioTimeline();
const sound = new SoundOutput(clock);
const view = new PictureView($("picture"), clock, (stamp, at) => {
    counts.framesPainted++;
    keepTiming(timings.paints, { stamp, at });
    $("waiting").hidden = true;
});
let firstPictureAt = null;

function startClock(now, bufferMs) {
    clock.start(now, bufferMs);
    view.clockStarted(now);
    sound.schedulePending(now);
}

/** A new connection: everything starts afresh. */
function restartPlayout() {
    clock.reset();
    stamps.reset();
    timeline.reset();
    sound.clear();
    view.clear();
    firstPictureAt = null;
}

/**
 * Notes an arrival on the clock. When the stamps jumped (the clock has
 * started afresh), what waits belongs to the old time line and goes; the
 * picture on the screen stays until the next one is due.
 */
function arrived(media, now) {
    if (clock.started && clock.fallenBehind(media, now)) {
        // What is still on its way is too old: a new connection starts at the
        // server's latest key frame.
        counts.reopened++;
        clock.catchUps++;
        showSkipped(now);
        avStream.reopen();
        return;
    }
    if (!clock.arrived(media, now)) return;
    timeline.reset();
    sound.clear();
    view.skipped += view.waiting.length;
    view.waiting = [];
    firstPictureAt = now;
}

let skippedShownUntil = 0;
function showSkipped(now) {
    skippedShownUntil = now + 2000;
    $("skipped").hidden = false;
}

function frame(now) {
    if (!clock.started && firstPictureAt !== null && now - firstPictureAt >= PICTURE_ONLY_START_MS) {
        startClock(now, PICTURE_ONLY_BUFFER_MS);
    }
    if (clock.maintain(now) > SKIP_SHOWN_MS) {
        sound.skipAhead();
        showSkipped(now);
    }
    view.paintDue(now);
    if (skippedShownUntil && now > skippedShownUntil) {
        skippedShownUntil = 0;
        $("skipped").hidden = true;
    }
    requestAnimationFrame(frame);
}
requestAnimationFrame(frame);

let arriving = { key: false, media: 0, at: 0 };
const video = new VideoPlayer((picture, stamp) => {
    if (counts.firstFrameWasKey === null) counts.firstFrameWasKey = arriving.key;
    if (clock.started) clock.need(arriving.media, performance.now() + 5);
    view.add(picture, arriving.media, stamp);
});

function addVideo(payload, key) {
    const now = performance.now();
    counts.framesReceived++;
    if (payload.length >= 4) {
        arriving = { key, media: stamps.unwrap(stampOf(payload)), at: now };
        arrived(arriving.media, now);
        if (firstPictureAt === null) firstPictureAt = now;
    }
    const before = video.framesDecoded;
    video.addPayload(payload, key);
    counts.framesDecoded = video.framesDecoded;
    counts.framesDropped = video.framesDropped;
    if (video.framesDecoded > before) keepTiming(timings.decodeMs, performance.now() - now);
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
const vorbis = new StampedVorbisDecoder(engine, (channels, rate, stamp, granule) => {
    soundRate = rate;
    keepSamples(channels[0]);
    // Sound that waited for the decoder counts from when it arrived.
    const now = audioArrivedAt;
    const media = stamps.unwrap(stamp);
    arrived(media, now);
    const start = timeline.place(media, granule, channels[0].length, rate);
    sound.add(channels, rate, start, now);
    if (!clock.started) startClock(now, PICTURE_ONLY_BUFFER_MS);
});
let audioArrivedAt = 0;
// Records that come before the WebAssembly is ready wait for it.
const earlyAudio = [];
let engineReady = false;
engine.ready.then(() => {
    engineReady = true;
    for (const r of earlyAudio.splice(0)) addAudio(r.payload, r.at);
});

function addAudio(payload, arrivedAt = performance.now()) {
    if (!engineReady) {
        earlyAudio.push({ payload, at: arrivedAt });
        if (earlyAudio.length > 50) earlyAudio.shift(); // the decoder is slow to come: keep the latest
        return;
    }
    audioArrivedAt = arrivedAt;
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

// ------------------------------------------------------ the stats view

/** Live figures for tests and the stats view: window.halvoraStats. */
const liveStats = {
    get framesReceived() { return counts.framesReceived; },
    get framesDecoded() { return counts.framesDecoded; },
    get framesPainted() { return counts.framesPainted; },
    get framesDropped() { return counts.framesDropped + view.dropped; },
    get framesSkipped() { return view.skipped; },
    get delayMs() { return Math.round(clock.delay(performance.now())); },
    get audioBufferMs() { return Math.round(sound.bufferedMs()); },
    get samplesPlayed() { return sound.samplesPlayed; },
    get samplesDropped() { return sound.samplesDropped; },
    get samplesSkipped() { return sound.samplesSkipped; },
    get kbps() { return kbps(performance.now()); },
    get catchUps() { return clock.catchUps; },
    get reopened() { return counts.reopened; },
    get boundMs() { return clock.boundMs; },
    get mode() { return counts.mode; },
    get soundOn() { return sound.running; },
};
window.halvoraStats = Object.freeze(liveStats);

const STATS_SHOWN = [
    ["Frames received", () => liveStats.framesReceived],
    ["Frames decoded", () => liveStats.framesDecoded],
    ["Frames painted", () => liveStats.framesPainted],
    ["Frames dropped", () => liveStats.framesDropped],
    ["Frames skipped", () => liveStats.framesSkipped],
    ["Delay behind live", () => liveStats.delayMs + " ms"],
    ["Sound buffered", () => (liveStats.soundOn ? liveStats.audioBufferMs + " ms" : "sound off")],
    ["Sound dropped", () => (liveStats.samplesDropped + liveStats.samplesSkipped) + " samples"],
    ["Catch-ups", () => liveStats.catchUps],
    ["Rate", () => liveStats.kbps + " kbit/s"],
];
const statsPanel = $("stats-panel");
const statsList = $("stats");
for (const [name] of STATS_SHOWN) {
    const term = document.createElement("dt");
    term.textContent = name;
    statsList.append(term, document.createElement("dd"));
}
function showStats() {
    if (!statsPanel.open) return;
    const values = statsList.querySelectorAll("dd");
    STATS_SHOWN.forEach(([, value], i) => (values[i].textContent = String(value())));
}
statsPanel.addEventListener("toggle", showStats);
setInterval(showStats, 500);

// ------------------------------------------------------------- streams

/**
 * "~port N" on either stream: the operator moved the server to port N, and
 * this stream is about to end. The page opens itself again there, on the same
 * host.
 */
function followMovedServer(status) {
    const url = movedServerUrl(status, location.href);
    if (url === null) return false;
    location.replace(url);
    return true;
}

const key = viewerKey();
const chat = new ChatView(document, key);

function streamEvents(onPacket, onOpen = () => {}, onRetry = () => {}) {
    return {
        onPacket,
        onOpen: () => {
            onOpen();
            counts.state = "live";
            showState();
        },
        onRetry: () => {
            onRetry();
            counts.reconnects++;
            counts.state = "reconnecting";
            showState();
        },
    };
}

const avStream = keepStreamOpen(streamPath("/audiovideo", key), streamEvents((kind, key, payload) => {
    countBytes(payload.length + 4, performance.now());
    if (kind === KIND_VIDEO) addVideo(payload, key);
    else if (kind === KIND_AUDIO) addAudio(payload);
    else if (kind === KIND_STATUS) {
        const status = chatText(payload);
        if (followMovedServer(status)) return;
        if (status === "~replay" || status === "~live") {
            counts.mode = status.slice(1);
            showState();
        }
    }
}, () => {
    // A new connection starts at the latest key frame and header set.
    video.restart();
    vorbis.reset();
    restartPlayout();
    counts.mode = "live";
}));

keepStreamOpen(streamPath("/chat", key), streamEvents((kind, key, payload) => {
    if (kind === KIND_CHAT) {
        counts.chatLines++;
        chat.addLine(chatText(payload));
    } else if (kind === KIND_STATUS) {
        const status = chatText(payload);
        if (followMovedServer(status)) return;
        counts.operator = status === "~online" ? "online" : "offline";
        showState();
    }
}, () => {}, () => {
    // Without the chat stream nobody says whether the operator is there.
    counts.operator = "offline";
}));

showState();
