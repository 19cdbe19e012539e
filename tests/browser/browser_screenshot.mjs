// Takes the browser viewer's screenshot for the docs: runs the headless
// program with the test pattern and the test tone, opens /watch in chromium,
// registers, chats a little and saves the window. With --send FILE the
// program sends that recording instead (the page then says "Replay"); with
// --stats the page's statistics view is open.
//
// Usage: node tests/browser/browser_screenshot.mjs BUILD_DIR OUTPUT.png [--send FILE] [--stats]
// (BUILD_DIR holds halvora, fennick and drivers/; browser/node_modules must
// be installed, as the build does.)
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, startHalvora } from "./program.mjs";

const args = process.argv.slice(2);
const [buildDir, output] = args.slice(0, 2).map((p) => resolve(p));
if (!output) throw new Error("usage: browser_screenshot.mjs BUILD_DIR OUTPUT.png [--send FILE] [--stats]");
const send = args.includes("--send") ? resolve(args[args.indexOf("--send") + 1]) : null;
const withStats = args.includes("--stats");
const root = join(dirname(fileURLToPath(import.meta.url)), "../..");
const { chromium } = createRequire(join(root, "browser/package.json"))("playwright-core");

const home = mkdtempSync(join(tmpdir(), "halvora-shot-"));
const env = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HALVORA_DRIVER_PATH: join(buildDir, "drivers") };
spawnSync(join(buildDir, "fennick"), [], { env });
const port = await freePort();
const { child: program } = await startHalvora({ program: join(buildDir, "halvora"), port, home, env,
    extra: send ? ["--send", send] : [] });

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium",
    args: ["--host-resolver-rules=MAP broadcast.lan 127.0.0.1"] });
try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 720 } });
    await page.goto(`http://broadcast.lan:${port}/watch`);
    await page.click(".actions summary");
    await page.fill("input[name=name]", "Ada");
    await page.fill("input[name=company]", "Analytical Engines");
    await page.click("#register-form button");
    await page.waitForSelector("#notice:not([hidden])");
    for (const line of ["Hello! The picture is sharp here.", "Is the sound on for everyone?",
        "Привет! Letters of every alphabet arrive — ÄÖÜ, ñ, ç."]) {
        await page.fill("#chat-input", line);
        await page.click("#chat-form button");
        await page.waitForFunction((l) => document.getElementById("chat-log").innerText.includes(l), line);
    }
    await page.fill("#chat-input", "Could you show the second camera?");
    if (withStats) {
        await page.mouse.click(5, 5); // the sound on, so its figures show
        await page.click("#stats-panel summary");
    }
    await page.waitForFunction(() => window.halvora.stats.framesPainted > 20);
    await page.waitForTimeout(withStats ? 3000 : 0);
    await page.screenshot({ path: output });
} finally {
    await browser.close();
    program.kill("SIGINT");
    await new Promise((r) => program.once("exit", r));
    rmSync(home, { recursive: true, force: true });
}
