// How the /watch page plays a running halvora over time, in Debian's chromium
// (headless), printed, not judged. One of:
//   loopback   painted/decoded before and after the click, the longest gap
//              between paints, a frame's delay from leaving the server to its
//              paint (median, p95), 20 s each;
//   slow       the page on a slow line for SECONDS (default 120): the delay
//              of each painted picture behind live (its stamp against the
//              server's clock), pictures per second, sound kept. Run it inside
//              tests/tools/shaped-link.sh 48 300 -- ... for a real line; without
//              one it uses chromium's network emulation at 48 kbit/s, 300 ms;
//   replay     the program sends FILE (a recording) in a loop: the rate at
//              which the painted stamps advance against the wall clock (1.0 is
//              real time), sound samples dropped, the longest paint gap;
//   firstpaint the time from opening the page to its first picture, 10 loads.
// Environment: HALVORA, FENNICK, HALVORA_DRIVERS, CHROMIUM, HALVORA_BROWSER_DIR.
// Usage: node playback_bench.mjs loopback|slow [SECONDS]|replay FILE [SECONDS]|firstpaint
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, startHalvora } from "../../tests/browser/program.mjs";
import { readPicturesAlongside } from "./stream_reader.mjs";

const require = createRequire(join(process.env.HALVORA_BROWSER_DIR, "package.json"));
const { chromium } = require("playwright-core");

const quantile = (list, q) => {
    if (list.length === 0) return NaN;
    const s = [...list].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ms = (v) => `${Math.round(v)} ms`;
const mode = process.argv[2] ?? "loopback";

const home = mkdtempSync(join(tmpdir(), "halvora-playback-"));
const env = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HALVORA_DRIVER_PATH: process.env.HALVORA_DRIVERS };
spawnSync(process.env.FENNICK, [], { env });
const port = await freePort();
const extra = mode === "replay" ? ["--send", process.argv[3]] : [];
const { child: program } = await startHalvora({ program: process.env.HALVORA, port, home, env, extra });

// The program's stamps count milliseconds from its start; its start on the
// monotonic clock comes from /proc (10 ms steps). Wall-clock times from the
// page are turned into monotonic ones here.
const ticks = Number(readFileSync(`/proc/${program.pid}/stat`, "utf8").split(") ")[1].split(" ")[19]);
const startMono = ticks * 10;
const wallMinusMono = Date.now() - Number(process.hrtime.bigint() / 1000000n);
const serverNow = () => Number(process.hrtime.bigint() / 1000000n) - startMono;
const behindLive = (paint) => paint.at - wallMinusMono - (startMono + paint.stamp);

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM,
    args: ["--disable-dev-shm-usage", "--autoplay-policy=user-gesture-required"] });
const url = `http://127.0.0.1:${port}/watch`;

async function openPage() {
    const page = await browser.newPage();
    if (mode === "slow" && !process.env.HALVORA_SHAPED_LINK) {
        const cdp = await page.context().newCDPSession(page);
        await cdp.send("Network.emulateNetworkConditions",
            { offline: false, latency: 300, downloadThroughput: 48000 / 8, uploadThroughput: 48000 / 8 });
    }
    await page.goto(url, { timeout: 120_000 });
    return page;
}

/** Paints, counts and page figures over the next `seconds`. */
async function watch(page, seconds) {
    const before = await page.evaluate(() => ({ n: window.halvora.test.timings().paints.length,
        s: { ...window.halvoraStats } }));
    await page.waitForTimeout(seconds * 1000);
    const after = await page.evaluate(() => ({ paints: window.halvora.test.timings().paints,
        s: { ...window.halvoraStats } }));
    const paints = after.paints.slice(before.n);
    const gaps = paints.slice(1).map((p, i) => p.at - paints[i].at);
    const d = (k) => after.s[k] - before.s[k];
    return { paints, gaps, decoded: d("framesDecoded"), painted: d("framesPainted"), skipped: d("framesSkipped"),
        dropped: d("framesDropped"), played: d("samplesPlayed"), samplesDropped: d("samplesDropped"),
        samplesSkipped: d("samplesSkipped"), catchUps: d("catchUps"), stats: after.s };
}

// Pictures as they leave the server, read alongside the page (loopback mode).
let leftServer = new Map();
const arrivalToPaint = (paints) => paints.filter((p) => leftServer.has(p.stamp))
    .map((p) => p.at - wallMinusMono - leftServer.get(p.stamp));

function report(what, w) {
    const late = w.paints.map(behindLive);
    console.log(`  ${what}: painted/decoded ${w.painted}/${w.decoded} (${(100 * w.painted / w.decoded).toFixed(1)} %), ` +
        `skipped ${w.skipped}, dropped ${w.dropped}, longest paint gap ${ms(Math.max(...w.gaps))}, ` +
        `gaps > 200 ms ${w.gaps.filter((g) => g > 200).length}, catch-ups ${w.catchUps}`);
    console.log(`    stamp to paint median ${ms(quantile(late, 0.5))}, p95 ${ms(quantile(late, 0.95))}, ` +
        `most ${ms(Math.max(...late))}; sound played ${w.played} samples, dropped ${w.samplesDropped}, ` +
        `skipped ${w.samplesSkipped}; page delay ${w.stats.delayMs} ms, sound buffered ${w.stats.audioBufferMs} ms, ` +
        `${w.stats.kbps} kbit/s`);
    const held = arrivalToPaint(w.paints);
    if (held.length) {
        console.log(`    leaving the server to paint (${held.length} pictures): median ${ms(quantile(held, 0.5))}, ` +
            `p95 ${ms(quantile(held, 0.95))}`);
    }
}

try {
    if (mode === "loopback") {
        console.log("The /watch page on loopback (halvora --test-pattern --test-tone):");
        const reader = readPicturesAlongside(port);
        leftServer = reader.leftServer;
        const page = await openPage();
        await page.waitForTimeout(3000);
        report("before the click, 20 s", await watch(page, 20));
        await page.mouse.click(5, 5);
        await page.waitForTimeout(2000);
        report(`after the click (sound ${await page.evaluate(() => window.halvoraStats.soundOn) ? "on" : "off"}), 20 s`,
            await watch(page, 20));
        reader.socket.destroy();
    } else if (mode === "slow") {
        const seconds = Number(process.argv[3] ?? 120);
        const line = process.env.HALVORA_SHAPED_LINK ?? "chromium's emulation at 48kbit/300ms";
        console.log(`The /watch page on a slow line (${line}), ${seconds} s:`);
        const opened = Date.now();
        const page = await openPage();
        console.log(`  page loaded in ${ms(Date.now() - opened)}`);
        await page.mouse.click(5, 5);
        const w = await watch(page, seconds);
        report(`${seconds} s`, w);
        const late = w.paints.map(behindLive);
        const tenths = [];
        for (let i = 0; i < 10; i++) {
            const part = late.slice(Math.floor((i * late.length) / 10), Math.floor(((i + 1) * late.length) / 10));
            tenths.push(Math.round(Math.max(...part)));
        }
        console.log(`    most behind live per tenth of the run: ${tenths.join(", ")} ms; ` +
            `${(w.paints.length / seconds).toFixed(2)} pictures/s`);
    } else if (mode === "replay") {
        const seconds = Number(process.argv[4] ?? 130);
        console.log(`The /watch page while the program sends ${process.argv[3]}, ${seconds} s:`);
        const page = await openPage();
        await page.waitForTimeout(2000);
        await page.mouse.click(5, 5);
        await page.waitForTimeout(2000);
        const pill = await page.evaluate(() => document.getElementById("state").textContent);
        const w = await watch(page, seconds);
        const first = w.paints[0];
        const last = w.paints.at(-1);
        // Stamps run on across each loop of the file, so media time over wall time is the speed.
        console.log(`  the page says "${pill}"; the painted stamps advance ${((last.stamp - first.stamp) /
            (last.at - first.at)).toFixed(3)} ms per ms of wall time`);
        report(`${seconds} s`, w);
        const all = w.played + w.samplesDropped + w.samplesSkipped;
        console.log(`    sound samples dropped or skipped: ${(100 * (w.samplesDropped + w.samplesSkipped) / all).toFixed(2)} %`);
    } else if (mode === "firstpaint") {
        const times = [];
        for (let i = 0; i < 10; i++) {
            const page = await browser.newPage();
            const opened = Date.now();
            await page.goto(url);
            await page.waitForFunction(() => window.halvora.stats.framesPainted >= 1, null, { polling: 10 });
            times.push(Date.now() - opened);
            await page.close();
        }
        console.log(`Opening /watch to its first picture, 10 loads: median ${ms(quantile(times, 0.5))}, ` +
            `most ${ms(Math.max(...times))} (${times.join(", ")} ms)`);
    } else {
        throw new Error("usage: playback_bench.mjs loopback|slow [SECONDS]|replay FILE [SECONDS]|firstpaint");
    }
    void serverNow;
} finally {
    await browser.close();
    const ended = new Promise((r) => program.once("exit", r));
    program.kill("SIGINT");
    await ended;
    rmSync(home, { recursive: true, force: true });
}
