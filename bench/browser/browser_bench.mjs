// Figures of the browser viewer in Debian's chromium (headless), printed, not
// judged:
//   1. the page's MPEG-4 decoder per 320 x 240 frame (median and p99 after
//      warm-up), and picture → RGBA + putImageData per frame;
//   2. the Vorbis decoder per audio record;
//   3. a frame's delay from its stamp to its paint on the /watch page of a
//      running halvora (test pattern and test tone), without sound and with
//      sound on (pictures then wait for the sound of the same stamp).
// Environment as the browser test: HALVORA, FENNICK, HALVORA_DRIVERS, CHROMIUM,
// HALVORA_BROWSER_DIR, QUILLON_FIXTURES.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, startHalvora } from "../../tests/browser/program.mjs";
import { readPicturesAlongside } from "./stream_reader.mjs";

const browserDir = process.env.HALVORA_BROWSER_DIR;
const require = createRequire(join(browserDir, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("esbuild");
const fixtures = process.env.QUILLON_FIXTURES;

const quantile = (list, q) => {
    const s = [...list].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const fmt = (v) => v.toFixed(2);

// The decoders, bundled for the page as the viewer bundles them.
const bundle = await build({
    stdin: {
        contents: `
            export { Mpeg4Decoder } from "./src/mpeg4-decoder.js";
            export { pictureToRgba } from "./src/video-player.js";
            export { StampedVorbisDecoder } from "./src/stamped-vorbis.js";
            export { VorbisEngine } from "./src/vorbis-engine.js";`,
        resolveDir: browserDir,
    },
    bundle: true, format: "iife", globalName: "viewer", write: false, minify: true,
});

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM,
    args: ["--host-resolver-rules=MAP halvora-bench.test 127.0.0.1", "--disable-dev-shm-usage"] });

// ------------------------------------------------------------ decoders

{
    const page = await browser.newPage();
    await page.setContent("<canvas id=c width=320 height=240></canvas>");
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    const b64 = (name) => readFileSync(join(fixtures, name)).toString("base64");
    const result = await page.evaluate(async ([streams, tone]) => {
        const bytes = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
        const split = (data) => {
            const out = [];
            for (let at = 0; at + 4 <= data.length;) {
                const n = data[at] | (data[at + 1] << 8);
                out.push({ key: data[at + 2] === 1, kind: data[at + 3], payload: data.subarray(at + 4, at + 4 + n) });
                at += 4 + n;
            }
            return out;
        };
        const decode = [];
        const paint = [];
        const ctx = document.getElementById("c").getContext("2d");
        const image = ctx.createImageData(320, 240);
        for (const s of streams) {
            const packets = split(bytes(s));
            for (let pass = 0; pass < 12; pass++) {
                const d = new viewer.Mpeg4Decoder();
                for (const p of packets) {
                    const t0 = performance.now();
                    const picture = d.decode(p.payload, 4, p.payload.length - 4);
                    const t1 = performance.now();
                    viewer.pictureToRgba(picture, image.data);
                    ctx.putImageData(image, 0, 0);
                    const t2 = performance.now();
                    if (pass >= 2) { // the first passes warm the JIT up
                        decode.push(t1 - t0);
                        paint.push(t2 - t1);
                    }
                }
            }
        }
        const engine = new viewer.VorbisEngine();
        await engine.ready;
        const audio = [];
        const records = split(bytes(tone)).filter((p) => p.kind === 3);
        for (let pass = 0; pass < 6; pass++) {
            let frames = 0;
            const sound = new viewer.StampedVorbisDecoder(engine, (c) => (frames += c[0].length));
            await engine.ready;
            await new Promise((r) => setTimeout(r, 20));
            for (const r of records) {
                const before = frames;
                const t0 = performance.now();
                sound.addRecord(r.payload);
                const t1 = performance.now();
                if (pass >= 1 && frames > before) audio.push(t1 - t0);
            }
        }
        return { decode, paint, audio };
    }, [["moving_100k.packets", "motion_400k.packets"].map(b64), b64("tone.packets")]);
    console.log("Browser viewer in %s", browser.version());
    console.log("MPEG-4 decode per 320x240 frame (moving_100k + motion_400k, %d frames after warm-up):",
        result.decode.length);
    console.log("  median %s ms, p99 %s ms", fmt(quantile(result.decode, 0.5)), fmt(quantile(result.decode, 0.99)));
    console.log("Picture to RGBA + putImageData per frame: median %s ms, p99 %s ms",
        fmt(quantile(result.paint, 0.5)), fmt(quantile(result.paint, 0.99)));
    // The page's clock has a coarse step (0.1 ms in chromium), so the mean
    // tells more than the median for these short times.
    const mean = result.audio.reduce((a, b) => a + b, 0) / result.audio.length;
    console.log("Vorbis decode per audio record (%d records, 8 kHz mono): mean %s ms, median %s ms, p99 %s ms",
        result.audio.length, fmt(mean), fmt(quantile(result.audio, 0.5)), fmt(quantile(result.audio, 0.99)));
    await page.close();
}

// ------------------------------------------------- stamp to paint, live

{
    const home = mkdtempSync(join(tmpdir(), "halvora-bench-"));
    const env = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HALVORA_DRIVER_PATH: process.env.HALVORA_DRIVERS };
    spawnSync(process.env.FENNICK, [], { env });
    const port = await freePort();
    const { child: program } = await startHalvora({ program: process.env.HALVORA, port, home, env });
    // The program's stamps count milliseconds from its start. Its start on the
    // monotonic clock comes from /proc (10 ms steps), and the wall clock the
    // page reports is turned into the monotonic one here: the delays below are
    // good to about 10 ms.
    const ticks = Number(readFileSync(`/proc/${program.pid}/stat`, "utf8").split(") ")[1].split(" ")[19]);
    const startMono = ticks * 10; // USER_HZ is 100
    const wallMinusMono = Date.now() - Number(process.hrtime.bigint() / 1000000n);

    // A plain socket reader on the same stream notes when each frame leaves
    // the server, which splits the delay into the server's part and the page's.
    const { leftServer: arrivals, socket: raw } = readPicturesAlongside(port);

    const page = await browser.newPage();
    await page.goto(`http://halvora-bench.test:${port}/watch`);
    const measure = async (seconds) => {
        const from = await page.evaluate(() => window.halvora.test.timings().paints.length);
        await page.waitForTimeout(seconds * 1000);
        const paints = (await page.evaluate(() => window.halvora.test.timings().paints)).slice(from);
        const total = [];
        const server = [];
        const inPage = [];
        for (const p of paints) {
            const painted = p.at - wallMinusMono;
            total.push(painted - (startMono + p.stamp));
            if (arrivals.has(p.stamp)) {
                server.push(arrivals.get(p.stamp) - (startMono + p.stamp));
                inPage.push(painted - arrivals.get(p.stamp));
            }
        }
        return { total, server, inPage };
    };
    await page.waitForTimeout(3000);
    const silent = await measure(10);
    await page.mouse.click(5, 5);
    await page.waitForTimeout(2000);
    const withSound = await measure(10);
    const soundOn = await page.evaluate(() => document.getElementById("sound-hint").hidden);
    console.log("Stamp to paint on /watch (halvora --test-pattern --test-tone, loopback):");
    const report = (what, m) => {
        const line = (name, list) => `${name} median ${fmt(quantile(list, 0.5))} ms, p95 ${fmt(quantile(list, 0.95))} ms`;
        console.log("  %s, %d frames: %s", what, m.total.length, line("stamp to paint", m.total));
        console.log("      of which %s; %s", line("stamp to leaving the server", m.server),
            line("leaving the server to paint", m.inPage));
    };
    report("without sound", silent);
    report(soundOn ? "with sound" : "with sound (sound did not start)", withSound);
    raw.destroy();
    const stats = await page.evaluate(() => ({ ...window.halvora.stats }));
    console.log("  page statistics: %j", stats);
    await page.close();
    const ended = new Promise((r) => program.once("exit", r));
    program.kill("SIGINT");
    await ended;
    rmSync(home, { recursive: true, force: true });
}
await browser.close();
