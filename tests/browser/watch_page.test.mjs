// The /watch page in a real browser (Debian's chromium, driven by
// playwright-core) against the real program with its test pattern and test
// tone. The page is opened through a made-up host name mapped to 127.0.0.1,
// so it is not a secure context, as for a viewer on the LAN; all traffic
// stays on loopback.
//
// Environment: HALVORA, FENNICK, HALVORA_DRIVERS (the build's programs),
// CHROMIUM (the browser), HALVORA_BROWSER_DIR (browser/, for playwright-core).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, startHalvora } from "./program.mjs";

const require = createRequire(join(process.env.HALVORA_BROWSER_DIR, "package.json"));
const { chromium } = require("playwright-core");

const HOST = "halvora-viewer.test";
const WITHIN = 10_000;
const home = mkdtempSync(join(tmpdir(), "halvora-watch-"));
const env = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HALVORA_DRIVER_PATH: process.env.HALVORA_DRIVERS };
let port = 0;
let program = null;
let browser = null;

/** Starts halvora and waits for its start-up lines. */
async function startProgram() {
    const { child, out } = await startHalvora({ program: process.env.HALVORA, port, home, env });
    assert.match(out, new RegExp(`http://127\\.0\\.0\\.1:${port}/watch`), "the operator is told the /watch address");
    return child;
}

async function stopProgram() {
    if (!program) return;
    const child = program;
    program = null;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGINT");
    const timer = setTimeout(() => child.kill("SIGKILL"), 15_000);
    await ended;
    clearTimeout(timer);
}

/** Polls fn in the page until it returns a truthy value. */
async function waitInPage(page, fn, arg, what, timeout = WITHIN) {
    try {
        return await page.waitForFunction(fn, arg, { timeout, polling: 100 });
    } catch (e) {
        const stats = await page.evaluate(() => ({ ...window.halvora.stats })).catch(() => null);
        throw new Error(`${what} within ${timeout} ms; stats ${JSON.stringify(stats)}`, { cause: e });
    }
}

async function waitFor(check, what, timeout = WITHIN) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
        if (check()) return;
        await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(what + " within " + timeout + " ms");
}

/** A summary of what the canvas shows: a hash and the spread of its samples. */
function snapshot(page) {
    return page.evaluate(() => {
        const c = document.getElementById("picture");
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let hash = 0;
        let sum = 0;
        let sum2 = 0;
        for (let i = 0; i < d.length; i += 4) {
            const v = d[i] + d[i + 1] + d[i + 2];
            hash = (hash * 31 + v) | 0;
            sum += v;
            sum2 += v * v;
        }
        const n = d.length / 4;
        return { hash, spread: Math.sqrt(sum2 / n - (sum / n) ** 2), width: c.width, height: c.height };
    });
}

async function openViewer() {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    page.on("pageerror", (e) => console.log("page error:", e.message));
    await page.goto(`http://${HOST}:${port}/watch`);
    return page;
}

before(async () => {
    port = await freePort();
    const reg = spawnSync(process.env.FENNICK, [], { env, encoding: "utf8" });
    assert.equal(reg.status, 0, "fennick: " + reg.stderr);
    program = await startProgram();
    browser = await chromium.launch({
        executablePath: process.env.CHROMIUM,
        // A small /dev/shm in containers must not crash the browser.
        args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1`, "--disable-dev-shm-usage"],
    });
});

after(async () => {
    if (browser) await browser.close();
    await stopProgram();
    rmSync(home, { recursive: true, force: true });
});

test("the page plays, chats, registers, lets a late viewer join and outlives a restart", async (t) => {
    const page = await openViewer();

    await t.test("it is not a secure context", async () => {
        assert.equal(await page.evaluate(() => isSecureContext), false);
        assert.equal(await page.evaluate(() => location.host), `${HOST}:${port}`);
    });

    await t.test("the picture moves", async () => {
        await waitInPage(page, () => window.halvora.stats.framesPainted >= 2, null, "two pictures painted");
        const first = await snapshot(page);
        const painted = await page.evaluate(() => window.halvora.stats.framesPainted);
        await waitInPage(page, (n) => window.halvora.stats.framesPainted >= n + 4, painted, "four more pictures");
        const second = await snapshot(page);
        assert.equal(first.width, 320);
        assert.equal(first.height, 240);
        assert.notEqual(first.hash, second.hash, "two snapshots differ");
        assert.ok(first.spread > 20 && second.spread > 20, `neither is flat: ${first.spread}, ${second.spread}`);
        assert.equal(await page.evaluate(() => window.halvora.stats.state), "live");
    });

    await t.test("the sound is the 440 Hz test tone", async () => {
        await page.mouse.click(5, 5); // the gesture that lets sound start
        await waitInPage(page, () => window.halvora.test.recentSamples().samples.length >= 8000, null,
            "a second of sound decoded");
        const { rate, samples } = await page.evaluate(() => window.halvora.test.recentSamples());
        assert.equal(rate, 8000);
        const tail = samples.slice(-8000);
        let crossings = 0;
        for (let i = 1; i < tail.length; i++) if ((tail[i - 1] < 0) !== (tail[i] < 0)) crossings++;
        const frequency = (crossings / 2) * (rate / tail.length);
        assert.ok(Math.abs(frequency - 440) < 10, "frequency " + frequency);
        assert.ok(Math.max(...tail.map(Math.abs)) > 0.05, "not silence");
        assert.ok(await page.evaluate(() => window.halvora.stats.audioFrames) >= 8000);
        assert.equal(await page.isHidden("#sound-hint"), true, "the sound hint goes once sound is on");
    });

    const line = "Hello Ünïcode, VIDEO chat & audio 100% ~al_start";
    // Letter case and every byte survive; a call keyword in a chat line is
    // sent with its first letter raised, so it is not taken as a call.
    const echo = "guest: Hello Ünïcode, VIDEO chat & audio 100% ~Al_start";
    await t.test("a chat line comes back as the echo", async () => {
        await page.fill("#chat-input", line);
        await page.click("#chat-form button");
        await waitInPage(page, (l) => document.getElementById("chat-log").innerText.includes(l), echo, "the echo");
        assert.equal(await page.evaluate(() => window.halvora.stats.chatLines), 1);
    });

    await t.test("a registration reaches contacts.tbl, with the chat in the contact's history", async () => {
        await page.click(".actions summary");
        await page.fill("input[name=name]", "Ada Lovelace");
        await page.fill("input[name=company]", "Analytical Engines");
        await page.fill("input[name=email]", "ada@example.org");
        await page.fill("input[name=phone]", "+44 20 7946 0000");
        await page.fill("input[name=interest]", "Registration & name=Babbage");
        await page.click("#register-form button");
        const file = join(home, "contacts.tbl");
        await waitFor(() => existsSync(file) && readFileSync(file).includes("Ada Lovelace"), "contacts.tbl written");
        const bytes = readFileSync(file);
        for (const text of ["Analytical Engines", "ada@example.org", "+44 20 7946 0000",
            "Registration & name\uFF1DBabbage", echo]) {
            assert.ok(bytes.includes(Buffer.from(text, "utf8")), "contacts.tbl holds " + text);
        }
    });

    await t.test("a late viewer starts at the next key frame", async () => {
        const late = await openViewer();
        await waitInPage(late, () => window.halvora.stats.framesPainted >= 1, null, "the late viewer's picture");
        assert.equal(await late.evaluate(() => window.halvora.stats.firstFrameWasKey), true);
        assert.ok((await snapshot(late)).spread > 20);
        await late.close();
    });

    await t.test("a server restart is survived by reconnecting", async () => {
        await stopProgram();
        await waitInPage(page, () => window.halvora.stats.reconnects >= 1, null, "a reconnect attempt");
        const before = await page.evaluate(() => window.halvora.stats.framesDecoded);
        program = await startProgram();
        await waitInPage(page, (n) => window.halvora.stats.framesDecoded >= n + 3 &&
            window.halvora.stats.state === "live", before, "pictures again after the restart", 20_000);
        await page.fill("#chat-input", "back again");
        await page.click("#chat-form button");
        await waitInPage(page, () => document.getElementById("chat-log").innerText.includes(": back again"), null,
            "the chat after the restart");
    });
    await page.close();
});

/** The program's start on this machine's monotonic clock, in ms (its stamps count from there; 10 ms steps). */
function startOf(child) {
    const ticks = Number(readFileSync(`/proc/${child.pid}/stat`, "utf8").split(") ")[1].split(" ")[19]);
    return ticks * 10;
}
const monotonicMs = () => Number(process.hrtime.bigint() / 1000000n);

/** What the page counted over the next `ms`: the differences of window.halvoraStats, and the pictures painted. */
async function countOver(page, ms) {
    const before = await page.evaluate(() => ({ s: { ...window.halvoraStats },
        n: window.halvora.test.timings().paints.length }));
    await page.waitForTimeout(ms);
    const after = await page.evaluate(() => ({ s: { ...window.halvoraStats }, paints: window.halvora.test.timings().paints }));
    const diff = {};
    for (const k of Object.keys(after.s)) if (typeof after.s[k] === "number") diff[k] = after.s[k] - before.s[k];
    return { ...diff, paints: after.paints.slice(before.n), now: after.s };
}

test("playback: pictures painted on time, near live on a throttled line, a replay at its own speed", async (t) => {
    await t.test("every decoded picture is painted, before and after the click", async () => {
        const page = await openViewer();
        await waitInPage(page, () => window.halvora.stats.framesPainted >= 8, null, "pictures");
        for (const when of ["before the click", "after the click"]) {
            if (when === "after the click") {
                await page.mouse.click(5, 5);
                await waitInPage(page, () => window.halvoraStats.soundOn, null, "the sound on");
            }
            const c = await countOver(page, 6000);
            assert.ok(c.framesDecoded >= 20, `${when}: ${c.framesDecoded} pictures decoded in 6 s`);
            assert.ok(c.framesPainted >= 0.95 * c.framesDecoded,
                `${when}: ${c.framesPainted} of ${c.framesDecoded} decoded pictures painted`);
            assert.equal(c.catchUps, 0, when);
        }
        await page.close();
    });

    await t.test("on a line slower than the stream the page stays within a few seconds of live", async () => {
        const page = await openViewer();
        await waitInPage(page, () => window.halvora.stats.framesPainted >= 2, null, "pictures");
        const cdp = await page.context().newCDPSession(page);
        // 48 kbit/s with 300 ms latency, where the stream takes about 70.
        await cdp.send("Network.emulateNetworkConditions",
            { offline: false, latency: 300, downloadThroughput: 6000, uploadThroughput: 6000 });
        await page.waitForTimeout(12_000);
        const c = await countOver(page, 12_000);
        const start = startOf(program);
        const wallMinusMono = Date.now() - monotonicMs();
        const behind = c.paints.map((p) => p.at - wallMinusMono - (start + p.stamp));
        assert.ok(c.paints.length >= 6, `${c.paints.length} pictures painted in 12 s`);
        assert.ok(Math.max(...behind) < 4000, `pictures up to ${Math.round(Math.max(...behind))} ms behind live`);
        assert.ok(c.framesReceived < c.paints.length * 3 + 30, "the server sent fewer pictures to the slow line");
        await cdp.send("Network.emulateNetworkConditions",
            { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
        await page.close();
    });

    await t.test("a recording sent in a loop plays at its own speed and the page says Replay", async () => {
        // Eight seconds recorded by a second program, then sent by a third.
        const recording = join(home, "replay.str");
        for (const folder of ["rec", "send"]) mkdirSync(join(home, folder), { recursive: true });
        const recordPort = await freePort();
        const recorder = await startHalvora({ program: process.env.HALVORA, port: recordPort, home: join(home, "rec"),
            env, extra: ["--record", recording] });
        await new Promise((r) => setTimeout(r, 8000));
        const recorded = new Promise((r) => recorder.child.once("exit", r));
        recorder.child.kill("SIGINT");
        await recorded;
        const sendPort = await freePort();
        const sender = await startHalvora({ program: process.env.HALVORA, port: sendPort, home: join(home, "send"),
            env, extra: ["--send", recording] });
        try {
            const page = await browser.newPage();
            await page.goto(`http://${HOST}:${sendPort}/watch`);
            await waitInPage(page, () => document.getElementById("state").textContent === "Replay", null, "Replay shown");
            await page.mouse.click(5, 5);
            await page.waitForTimeout(2000);
            // Twenty seconds: the file loops at least twice; its stamps run on across each loop.
            const c = await countOver(page, 20_000);
            const first = c.paints[0];
            const last = c.paints.at(-1);
            const speed = (last.stamp - first.stamp) / (last.at - first.at);
            assert.ok(speed > 0.9 && speed < 1.1, `the replay runs at ${speed.toFixed(3)} times real time`);
            const gaps = c.paints.slice(1).map((p, i) => p.at - c.paints[i].at);
            assert.ok(Math.max(...gaps) < 500, `a ${Math.round(Math.max(...gaps))} ms pause between pictures`);
            const sound = c.samplesPlayed + c.samplesDropped + c.samplesSkipped;
            assert.ok(sound > 8000 * 15, `${sound} samples of sound in 20 s`);
            assert.ok(c.samplesDropped + c.samplesSkipped <= 0.03 * sound,
                `${c.samplesDropped + c.samplesSkipped} of ${sound} samples dropped`);
            await page.close();
        } finally {
            const ended = new Promise((r) => sender.child.once("exit", r));
            sender.child.kill("SIGINT");
            await ended;
        }
    });
});
