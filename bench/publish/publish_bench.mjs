// Publishing's cost and delay, measured on the real program.
//
//   node bench/publish/publish_bench.mjs [SECONDS]
//
// Starts Debian's nginx with its RTMP module on loopback and
//  1. halvora with the test pattern and tone, not publishing: its CPU (cores)
//     over SECONDS;
//  2. the same with --publish to nginx: its CPU over SECONDS, split into the
//     publishing threads (publish-encode, publish-out) and the rest;
//  3. glass-to-ingest delay: a local viewer's MPEG-4 pictures (which leave
//     the server within milliseconds of capture) against the H.264 pictures
//     pulled back from nginx by ffmpeg. Each pulled picture is matched to the
//     viewer's picture it shows (least luma difference; the pattern moves every
//     frame) and the delay is the time between their arrivals: capture ->
//     encode -> nginx -> a client. Both sides pass through an ffmpeg decoder
//     of the same kind, so its own delay is in neither or both.
//
// Environment (defaults in brackets): HALVORA [build/halvora], FENNICK
// [build/fennick], HALVORA_DRIVERS [build/drivers], NGINX [/usr/sbin/nginx].
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort } from "../../tests/browser/program.mjs";

const seconds = Number(process.argv[2] ?? 30);
const HALVORA = process.env.HALVORA ?? "build/halvora";
const FENNICK = process.env.FENNICK ?? "build/fennick";
const DRIVERS = process.env.HALVORA_DRIVERS ?? "build/drivers";
const NGINX = process.env.NGINX ?? "/usr/sbin/nginx";
const home = mkdtempSync(join(tmpdir(), "halvora-publish-bench-"));
const env = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HALVORA_DRIVER_PATH: DRIVERS };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICK = 100;  // clock ticks a second (getconf CLK_TCK)
const W = 320, H = 240, FRAME = W * H;
const children = [];

function accepts(port) {
    return new Promise((resolve) => {
        const s = connect(port, "127.0.0.1");
        s.once("connect", () => { s.destroy(); resolve(true); });
        s.once("error", () => resolve(false));
    });
}

/** CPU ticks of each thread of pid, by thread name. */
function threadTicks(pid) {
    const out = new Map();
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        out.set(`${tid}:${name}`, Number(f[11]) + Number(f[12]));
    }
    return out;
}

/** Cores used over the window, in total and by the publishing threads. */
async function cpu(pid, window) {
    const a = threadTicks(pid);
    await sleep(window * 1000);
    const b = threadTicks(pid);
    let total = 0, publishing = 0;
    for (const [key, ticks] of b) {
        const used = ticks - (a.get(key) ?? 0);
        total += used;
        if (key.includes(":publish-")) publishing += used;
    }
    return { total: total / TICK / window, publishing: publishing / TICK / window };
}

async function startHalvora(extra) {
    const port = await freePort();
    const child = spawn(HALVORA, ["--headless", "--test-pattern", "--camera", "0", "--test-tone", "--port",
        String(port), "--home", join(home, "h" + port), ...extra], { env, stdio: ["ignore", "pipe", "inherit"] });
    children.push(child);
    let out = "";
    child.stdout.on("data", (d) => { out += d; });
    for (let i = 0; i < 300 && !out.includes("/watch"); i++) await sleep(100);
    return { child, port, out: () => out };
}

async function stop(child) {
    if (child.exitCode !== null) return;
    const ended = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await ended;
}

function startNginx() {
    const dir = join(home, "nginx");
    mkdirSync(join(dir, "temp"), { recursive: true });
    return freePort().then(async (rtmp) => {
        writeFileSync(join(dir, "nginx.conf"), [
            "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;", "daemon off;", "master_process off;",
            `pid ${dir}/nginx.pid;`, `error_log ${dir}/error.log;`, "events {}",
            `rtmp { server { listen 127.0.0.1:${rtmp}; application live { live on; } } }`, ""].join("\n"));
        const child = spawn(NGINX, ["-e", join(dir, "error.log"), "-p", dir, "-c", join(dir, "nginx.conf")],
            { stdio: "ignore" });
        children.push(child);
        for (let i = 0; i < 100 && !(await accepts(rtmp)); i++) await sleep(100);
        return rtmp;
    });
}

/** Frames of `bytes` each from a child's stdout, with their arrival times. */
function frames(child, bytes, list) {
    let pending = Buffer.alloc(0);
    child.stdout.on("data", (d) => {
        pending = Buffer.concat([pending, d]);
        while (pending.length >= bytes) {
            list.push({ at: performance.now(), luma: pending.subarray(0, bytes) });
            pending = pending.subarray(bytes);
        }
    });
}

async function delay(port, url, window) {
    // The local viewer: its video payloads into an MPEG-4 decoder, each
    // packet's arrival kept in order.
    const viewerArrivals = [];
    const viewerPictures = [];
    const m4v = spawn("ffmpeg", ["-v", "error", "-f", "m4v", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "gray",
        "-flush_packets", "1", "pipe:1"], { stdio: ["pipe", "pipe", "inherit"] });
    frames(m4v, FRAME, viewerPictures);
    const socket = connect(port, "127.0.0.1");
    socket.write("GET /audiovideo HTTP/1.0\r\n\r\n");
    let buffer = Buffer.alloc(0), headerDone = false, keySeen = false;
    socket.on("data", (d) => {
        const now = performance.now();
        buffer = Buffer.concat([buffer, d]);
        if (!headerDone) {
            const end = buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            buffer = buffer.subarray(end + 4);
            headerDone = true;
        }
        while (buffer.length >= 4) {
            const length = buffer.readUInt16LE(0), key = buffer[2] & 1, kind = buffer[3];
            if (buffer.length < 4 + length) break;
            if (kind === 1 && length > 4 && (keySeen || key)) {
                keySeen = true;
                viewerArrivals.push(now);
                m4v.stdin.write(buffer.subarray(8, 4 + length));
            }
            buffer = buffer.subarray(4 + length);
        }
    });
    // The pull from the ingest.
    const pulled = [];
    const pull = spawn("ffmpeg", ["-v", "error", "-fflags", "nobuffer", "-flags", "low_delay", "-i", url, "-map",
        "0:v", "-f", "rawvideo", "-pix_fmt", "gray", "-flush_packets", "1", "pipe:1"],
        { stdio: ["ignore", "pipe", "inherit"] });
    frames(pull, FRAME, pulled);
    await sleep(window * 1000);
    pull.kill("SIGKILL");
    socket.destroy();
    m4v.stdin.end();
    await new Promise((r) => m4v.once("exit", r));
    // Match each pulled picture (after the first 3 s) to the viewer's picture it shows.
    const delays = [];
    const skipUntil = (pulled[0]?.at ?? 0) + 3000;
    for (const p of pulled) {
        if (p.at < skipUntil) continue;
        let best = -1, bestDiff = Infinity;
        for (let i = 0; i < viewerPictures.length && i < viewerArrivals.length; i++) {
            if (viewerArrivals[i] > p.at) break;
            let diff = 0;
            const v = viewerPictures[i].luma;
            for (let k = 0; k < FRAME; k += 7) diff += Math.abs(v[k] - p.luma[k]);
            if (diff < bestDiff) { bestDiff = diff; best = i; }
        }
        if (best >= 0) delays.push(p.at - viewerArrivals[best]);
    }
    delays.sort((a, b) => a - b);
    const at = (q) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))];
    return { pictures: delays.length, median: at(0.5), p95: at(0.95), max: delays[delays.length - 1] };
}

try {
    const reg = spawnSync(FENNICK, [], { env, encoding: "utf8" });
    if (reg.status !== 0) throw new Error("fennick: " + reg.stderr);
    const rtmp = await startNginx();
    const url = `rtmp://127.0.0.1:${rtmp}/live/bench`;

    const plain = await startHalvora([]);
    await sleep(3000);
    const without = await cpu(plain.child.pid, seconds);
    await stop(plain.child);

    const publishing = await startHalvora(["--publish", url]);
    for (let i = 0; i < 300 && !publishing.out().includes(": live"); i++) await sleep(100);
    await sleep(2000);
    const withPublish = await cpu(publishing.child.pid, seconds);
    const d = await delay(publishing.port, url, Math.min(seconds, 30));
    await stop(publishing.child);

    console.log(`CPU without publishing: ${without.total.toFixed(3)} cores (${seconds} s)`);
    console.log(`CPU with publishing:    ${withPublish.total.toFixed(3)} cores, of which the publishing threads ` +
        `${withPublish.publishing.toFixed(3)} and the rest ${(withPublish.total - withPublish.publishing).toFixed(3)}`);
    console.log(`glass to ingest (pulled back from nginx-rtmp by ffmpeg), ${d.pictures} pictures: ` +
        `median ${d.median?.toFixed(0)} ms, p95 ${d.p95?.toFixed(0)} ms, max ${d.max?.toFixed(0)} ms`);
} finally {
    for (const c of children.reverse()) await stop(c).catch(() => {});
    rmSync(home, { recursive: true, force: true });
}
