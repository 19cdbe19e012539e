// Halvora's own HLS folder (--hls) served by the real nginx with the shipped
// location block (docs/deploy/nginx-hls-location.conf, only the folder and
// the port put in), played in Debian's chromium through hls.js, as a viewer
// of a CDN would watch it.
//
// Environment: HALVORA, FENNICK, HALVORA_DRIVERS, CHROMIUM, HALVORA_BROWSER_DIR,
// NGINX.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, startHalvora, stopChildren } from "./program.mjs";

const require = createRequire(join(process.env.HALVORA_BROWSER_DIR, "package.json"));
const { chromium } = require("playwright-core");

const deploy = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "docs", "deploy");
const home = mkdtempSync(join(tmpdir(), "halvora-hls-"));
const hls = join(home, "hls");
const site = join(home, "site");
const env = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HALVORA_DRIVER_PATH: process.env.HALVORA_DRIVERS };
const children = [];
let browser = null;
let port = 0;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function accepts(p) {
    return new Promise((resolve) => {
        const s = connect(p, "127.0.0.1");
        s.once("connect", () => { s.destroy(); resolve(true); });
        s.once("error", () => resolve(false));
    });
}

before(async () => {
    const reg = spawnSync(process.env.FENNICK, [], { env, encoding: "utf8" });
    assert.equal(reg.status, 0, "fennick: " + reg.stderr);
    const { child } = await startHalvora({ program: process.env.HALVORA, port: await freePort(), home, env,
        extra: ["--hls", hls] });
    children.push(child);

    // The page: a <video> and hls.js from npm.
    mkdirSync(site);
    copyFileSync(require.resolve("hls.js/dist/hls.min.js"), join(site, "hls.min.js"));
    writeFileSync(join(site, "index.html"), `<!doctype html><meta charset="utf-8"><title>HLS</title>
<video id="v" muted playsinline width="320" height="240"></video>
<script src="hls.min.js"></script>
<script>
  const video = document.getElementById("v");
  window.errors = [];
  const player = new Hls({ liveSyncDurationCount: 2 });
  player.on(Hls.Events.ERROR, (e, d) => { if (d.fatal) window.errors.push(d.type + ": " + d.details); });
  player.loadSource("/hls/stream.m3u8");
  player.attachMedia(video);
  player.on(Hls.Events.MANIFEST_PARSED, () => video.play());
</script>`);

    port = await freePort();
    const dir = join(home, "nginx");
    mkdirSync(dir);
    let location = readFileSync(join(deploy, "nginx-hls-location.conf"), "utf8");
    assert.ok(location.includes("/var/www/halvora-hls/"), "the shipped block names the folder");
    location = location.replaceAll("/var/www/halvora-hls/", hls + "/");
    const temp = (name) => `${name}_temp_path ${join(dir, name)};`;
    writeFileSync(join(dir, "nginx.conf"), [
        process.getuid() === 0 ? "user root root;" : "",
        "worker_processes 1;", "daemon off;", `pid ${join(dir, "nginx.pid")};`, `error_log ${join(dir, "error.log")};`,
        "events { worker_connections 64; }",
        "http {", "access_log off;", "include /etc/nginx/mime.types;",
        temp("client_body"), temp("proxy"), temp("fastcgi"), temp("uwsgi"), temp("scgi"),
        `server { listen 127.0.0.1:${port}; root ${site};`, location, "}", "}", ""].join("\n"));
    const nginx = spawn(process.env.NGINX, ["-e", join(dir, "error.log"), "-p", dir, "-c", join(dir, "nginx.conf")],
        { stdio: ["ignore", "pipe", "pipe"] });
    children.push(nginx);
    let said = "";
    nginx.stderr.on("data", (d) => { said += d; });
    for (let i = 0; i < 100 && !(await accepts(port)); i++) await sleep(100);
    assert.ok(await accepts(port), "nginx did not start: " + said);

    browser = await chromium.launch({ executablePath: process.env.CHROMIUM, args: ["--disable-dev-shm-usage",
        "--autoplay-policy=no-user-gesture-required"] });
});

after(async () => {
    if (browser) await browser.close();
    await stopChildren(children);
    rmSync(home, { recursive: true, force: true });
});

test("the HLS folder plays in chromium through hls.js, served by nginx", async () => {
    // Three segments (6 s) in the playlist first, as a CDN would have them.
    const playlist = join(hls, "stream.m3u8");
    for (let i = 0; i < 300; i++) {
        if (existsSync(playlist) && (readFileSync(playlist, "utf8").match(/#EXTINF/g) ?? []).length >= 3) break;
        await sleep(100);
    }
    assert.ok((readFileSync(playlist, "utf8").match(/#EXTINF/g) ?? []).length >= 3, "three segments written");

    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/index.html`);
    await page.waitForFunction(() => document.getElementById("v").currentTime > 1 || window.errors.length > 0,
        null, { timeout: 30_000 });
    assert.deepEqual(await page.evaluate(() => window.errors), []);
    const first = await page.evaluate(() => {
        const v = document.getElementById("v");
        return { time: v.currentTime, width: v.videoWidth, height: v.videoHeight };
    });
    assert.equal(first.width, 320);
    assert.equal(first.height, 240);
    // It goes on playing, live: four more seconds of it.
    await sleep(4000);
    const later = await page.evaluate(() => document.getElementById("v").currentTime);
    assert.ok(later - first.time > 3, `played ${later - first.time} s in 4 s`);
    // And it draws the test pattern, not a black picture.
    const lit = await page.evaluate(() => {
        const v = document.getElementById("v");
        const c = document.createElement("canvas");
        c.width = 320; c.height = 240;
        const g = c.getContext("2d");
        g.drawImage(v, 0, 0);
        const d = g.getImageData(0, 0, 320, 240).data;
        let sum = 0;
        for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
        return sum / (d.length / 4) / 3;
    });
    assert.ok(lit > 40, `mean brightness ${lit}`);
    await page.close();
});
