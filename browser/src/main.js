// The browser viewer: opens the "audiovideo" and "chat" streams with fetch(),
// decodes the picture (our own MPEG-4 decoder) and the sound (libvorbis in
// WebAssembly), plays them through a canvas and Web Audio, and chats with the
// operator through one-shot requests.
import { KIND_AUDIO, KIND_CHAT, KIND_STATUS, KIND_VIDEO, PacketSplitter } from "./packets.js";
import * as requests from "./requests.js";
import { StampedVorbisDecoder } from "./stamped-vorbis.js";
import { VideoPlayer, pictureToRgba } from "./video-player.js";
import { VorbisEngine } from "./vorbis-engine.js";

const $ = (id) => document.getElementById(id);

// ------------------------------------------------------------ statistics

const counts = { framesDecoded: 0, framesDropped: 0, framesPainted: 0, audioFrames: 0, audioRecords: 0,
    chatLines: 0, reconnects: 0, state: "connecting", operator: "offline", firstFrameWasKey: null };
// decodeMs: per decoded frame; audioMs: per audio record that gave sound;
// paints: each painted picture's stamp and wall-clock time (ms since 1970).
const timings = { decodeMs: [], audioMs: [], paintDelayMs: [], paints: [] };
const SAMPLE_KEEP = 8000 * 4;
let recentSamples = new Float32Array(0);

/** Read-only figures for tests and the curious: window.halvora.stats. */
const stats = {};
for (const key of Object.keys(counts)) Object.defineProperty(stats, key, { get: () => counts[key], enumerable: true });
Object.freeze(stats);

window.halvora = Object.freeze({
    stats,
    test: Object.freeze({
        /** The latest decoded sound (mono, up to four seconds) and its rate. */
        recentSamples: () => ({ rate: audio.rate, samples: Array.from(recentSamples) }),
        timings: () => JSON.parse(JSON.stringify(timings)),
    }),
});

function keepTiming(list, value) {
    list.push(value);
    if (list.length > 2000) list.splice(0, list.length - 2000);
}

// ----------------------------------------------------------------- state

function showState() {
    const s = $("state");
    const text = { connecting: "Connecting…", live: "Live", reconnecting: "Reconnecting…" }[counts.state];
    s.textContent = text;
    s.dataset.state = counts.state;
    const o = $("operator");
    o.textContent = counts.operator === "online" ? "Operator online" : "Operator offline";
    o.dataset.state = counts.operator;
}

// ----------------------------------------------------------------- clock

// The server's stamps are milliseconds of its own clock. The first stamp and
// the moment it arrived give the mapping to this page's clock; pictures are
// shown when the sound of the same stamp plays (or at once without sound).
let clock = null; // { stamp, at }

function localTimeOf(stamp) {
    if (clock === null) clock = { stamp, at: performance.now() };
    return clock.at + (stamp - clock.stamp);
}

// ----------------------------------------------------------------- video

const canvas = $("picture");
const ctx2d = canvas.getContext("2d");
let image = null;
const pending = []; // { rgba, width, height, stamp, arrived }
let pendingKey = false;

const video = new VideoPlayer((picture, stamp) => {
    if (counts.firstFrameWasKey === null) counts.firstFrameWasKey = pendingKey;
    const rgba = new Uint8ClampedArray(picture.width * picture.height * 4);
    pictureToRgba(picture, rgba);
    pending.push({ rgba, width: picture.width, height: picture.height, stamp, arrived: performance.now() });
    if (pending.length > 8) pending.splice(0, pending.length - 8);
});

function addVideo(payload, key) {
    const started = performance.now();
    const before = video.framesDecoded;
    pendingKey = key;
    video.addPayload(payload, key);
    counts.framesDecoded = video.framesDecoded;
    counts.framesDropped = video.framesDropped;
    if (video.framesDecoded > before) keepTiming(timings.decodeMs, performance.now() - started);
}

function paint(now) {
    // The newest picture whose time has come; with sound playing that is the
    // sound's position, else the picture is shown as soon as it is decoded.
    let show = null;
    const soundAt = audio.playingStamp();
    while (pending.length) {
        const f = pending[0];
        const due = soundAt === null || f.stamp <= soundAt + 20 || now - f.arrived > 1000;
        if (!due) break;
        show = pending.shift();
    }
    if (show) {
        if (!image || image.width !== show.width || image.height !== show.height) {
            canvas.width = show.width;
            canvas.height = show.height;
            image = ctx2d.createImageData(show.width, show.height);
        }
        image.data.set(show.rgba);
        ctx2d.putImageData(image, 0, 0);
        counts.framesPainted++;
        keepTiming(timings.paintDelayMs, now - localTimeOf(show.stamp));
        keepTiming(timings.paints, { stamp: show.stamp, at: performance.timeOrigin + now });
        $("waiting").hidden = true;
    }
    requestAnimationFrame(paint);
}
requestAnimationFrame(paint);

// ----------------------------------------------------------------- sound

const JITTER_SECONDS = 0.25;

const audio = {
    context: null,
    rate: 0,
    nextTime: 0,
    // Stamp and context time of the latest scheduled buffer, for the pictures.
    anchor: null,
    muted: true,

    /** Browsers allow sound only after a click or key press. */
    enable() {
        if (this.context) return;
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) return;
        this.context = new Context();
        this.context.resume();
        this.muted = false;
        $("sound-hint").hidden = true;
    },

    play(channels, rate, stamp) {
        this.rate = rate;
        const mono = channels[0];
        const keep = Math.min(SAMPLE_KEEP, recentSamples.length + mono.length);
        const next = new Float32Array(keep);
        const old = recentSamples.subarray(Math.max(0, recentSamples.length - (keep - mono.length)));
        next.set(old, 0);
        next.set(mono.subarray(Math.max(0, mono.length - keep)), old.length);
        recentSamples = next;
        const c = this.context;
        if (!c || this.muted) return;
        const buffer = c.createBuffer(channels.length, mono.length, rate);
        channels.forEach((ch, i) => buffer.copyToChannel(ch, i));
        const now = c.currentTime;
        // A small jitter buffer: start a little behind, and start over behind
        // when the sound ran dry or drifted too far ahead.
        if (this.nextTime < now + 0.02 || this.nextTime > now + 1.5) this.nextTime = now + JITTER_SECONDS;
        const source = c.createBufferSource();
        source.buffer = buffer;
        source.connect(c.destination);
        source.start(this.nextTime);
        this.anchor = { stamp, time: this.nextTime };
        this.nextTime += buffer.duration;
    },

    /** The stamp of the sound now playing, or null without sound. */
    playingStamp() {
        if (!this.context || this.muted || !this.anchor) return null;
        const ahead = this.anchor.time - this.context.currentTime;
        if (ahead > 2 || ahead < -1) return null;
        return this.anchor.stamp - ahead * 1000;
    },
};

const engine = new VorbisEngine();
const sound = new StampedVorbisDecoder(engine, (channels, rate, stamp) => audio.play(channels, rate, stamp));
const delayedAudio = [];
engine.ready.then(() => {
    for (const r of delayedAudio.splice(0)) addAudio(r);
});

function addAudio(payload) {
    const started = performance.now();
    const before = sound.framesDecoded;
    sound.addRecord(payload);
    counts.audioRecords++;
    counts.audioFrames = sound.framesDecoded;
    if (sound.framesDecoded > before) keepTiming(timings.audioMs, performance.now() - started);
}

for (const event of ["pointerdown", "keydown", "touchend"]) {
    window.addEventListener(event, () => audio.enable(), { capture: true });
}

// ------------------------------------------------------------- streams

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Keeps one endless stream open: reads it chunk by chunk, and when it ends or
 * fails opens it again after a pause that grows up to 4 s, back to short once
 * packets flow.
 */
async function runStream(path, onPacket, onOpen) {
    let backoff = 500;
    for (let attempt = 0; ; attempt++) {
        if (attempt > 0) {
            counts.reconnects++;
            counts.state = "reconnecting";
            showState();
            await sleep(backoff);
            backoff = Math.min(backoff * 2, 4000);
        }
        const splitter = new PacketSplitter((kind, key, payload) => {
            backoff = 500;
            try {
                onPacket(kind, key, payload);
            } catch (e) {
                // One packet the page cannot use must not end the stream.
                console.warn("packet of kind " + kind + " passed over:", e);
            }
        });
        try {
            const reply = await fetch(path, { cache: "no-store" });
            if (!reply.ok || !reply.body) continue;
            onOpen();
            const reader = reply.body.getReader();
            for (;;) {
                const { done, value } = await reader.read();
                if (done) break;
                splitter.push(value);
            }
        } catch {
            // the stream broke off; open it again below
        }
    }
}

let liveStreams = 0;
function streamOpened() {
    liveStreams++;
    counts.state = "live";
    showState();
}

runStream("/audiovideo", (kind, key, payload) => {
    if (kind === KIND_VIDEO) addVideo(payload, key);
    else if (kind === KIND_AUDIO) {
        if (engine.spare.ready || engine.active) addAudio(payload);
        else delayedAudio.push(payload);
    }
}, () => {
    // A new connection starts at the next key frame and header set.
    video.restart();
    sound.reset();
    streamOpened();
});

runStream("/chat", (kind, key, payload) => {
    if (kind === KIND_CHAT) {
        counts.chatLines++;
        addChatLine(requests.chatText(payload));
    } else if (kind === KIND_STATUS) {
        const text = requests.chatText(payload);
        counts.operator = text === "~online" ? "online" : "offline";
        showState();
    }
}, streamOpened);

// ---------------------------------------------------------------- chat

function addChatLine(text) {
    const log = $("chat-log");
    const line = document.createElement("li");
    const colon = text.indexOf(": ");
    if (colon > 0 && colon < 40) {
        const who = document.createElement("b");
        who.textContent = text.slice(0, colon);
        line.append(who, text.slice(colon));
        if (text.startsWith("Server: ")) line.className = "operator";
    } else {
        line.textContent = text;
    }
    log.append(line);
    while (log.children.length > 500) log.firstElementChild.remove();
    log.scrollTop = log.scrollHeight;
}

/** Sends one request; true when the server took it. */
async function send(path) {
    try {
        const reply = await fetch(path, { cache: "no-store" });
        await reply.arrayBuffer().catch(() => null);
        return true;
    } catch {
        // The acknowledgement is a bare status line without headers; a browser
        // may call that a broken reply although the server took the request.
        return true;
    }
}

function notice(text) {
    const n = $("notice");
    n.textContent = text;
    n.hidden = !text;
}

$("chat-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const input = $("chat-input");
    const text = input.value.trim();
    if (!text) return;
    input.value = "";
    await send(requests.chatMessage(text));
});

$("register-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const form = e.target;
    const values = Object.fromEntries(new FormData(form).entries());
    await send(requests.registration(values));
    notice("Thank you, " + (values.name || "viewer") + ": your details were sent.");
    form.closest("details").open = false;
});

let calling = false;
$("call").addEventListener("click", async () => {
    calling = !calling;
    await send(calling ? requests.callStart() : requests.callStop());
    $("call").textContent = calling ? "End call" : "Call the operator";
    $("call").classList.toggle("active", calling);
});

showState();
