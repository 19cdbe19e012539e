// Halvora behind an HTTPS reverse proxy, as README sets it up: the real nginx
// (Debian's package) with the shipped site config (docs/deploy/), and Caddy
// with the shipped Caddyfile, each with its own certificate on loopback, in
// front of the real program started with --trusted-proxy 127.0.0.1. The page
// is opened over https in Debian's chromium; viewers that nginx forwards keep
// their own addresses, and one that connects directly cannot claim another.
//
// Environment: HALVORA, FENNICK, HALVORA_DRIVERS, CHROMIUM, HALVORA_BROWSER_DIR,
// NGINX and CADDY (the proxies' executables; a missing one skips its part).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { createRequire } from "node:module";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, startHalvora, stopChildren } from "./program.mjs";

const require = createRequire(join(process.env.HALVORA_BROWSER_DIR, "package.json"));
const { chromium } = require("playwright-core");

const HOST = "halvora-viewer.test";
const WITHIN = 10_000;
const deploy = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "docs", "deploy");
const home = mkdtempSync(join(tmpdir(), "halvora-https-"));
const env = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HALVORA_DRIVER_PATH: process.env.HALVORA_DRIVERS };
const children = [];
let halvoraPort = 0;
let browser = null;

/** contacts.tbl bytes for records of [name, address, blocked]. */
function contactsTable(records) {
    const le32 = (n) => { const b = Buffer.alloc(4); b.writeInt32LE(n); return b; };
    const field = (t) => { const b = Buffer.from(t, "utf8"); return Buffer.concat([le32(b.length), b]); };
    const parts = [le32(records.length)];
    for (const [name, address, blocked] of records) {
        for (const t of [name, "unknown", "unknown", "unknown", "unknown", address, "", blocked ? "1" : "0"]) {
            parts.push(field(t));
        }
    }
    return Buffer.concat(parts);
}

/** The records of contacts.tbl as { name, address, blocked }. */
function readContacts(file) {
    const bytes = readFileSync(file);
    let at = 0;
    const int = () => { const v = bytes.readInt32LE(at); at += 4; return v; };
    const text = () => { const n = int(); const t = bytes.subarray(at, at + n).toString("utf8"); at += n; return t; };
    const records = [];
    for (let count = int(); count > 0; count--) {
        const f = Array.from({ length: 8 }, text);
        records.push({ name: f[0], address: f[5], blocked: f[7] === "1" });
    }
    return records;
}

async function waitFor(check, what, timeout = WITHIN) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
        if (await check()) return;
        await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(what + " within " + timeout + " ms");
}

const accepts = (port) => new Promise((resolve) => {
    const s = connect({ port, host: "127.0.0.1" }, () => { s.destroy(); resolve(true); });
    s.on("error", () => resolve(false));
});

/** Starts a proxy and waits until it accepts on port; its output goes into the error on failure. */
async function startProxy(name, program, args, port, cwd) {
    const child = spawn(program, args, { cwd, env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"),
        XDG_CONFIG_HOME: join(home, "config") }, stdio: ["ignore", "pipe", "pipe"] });
    let said = "";
    child.stdout.on("data", (d) => { said += d; });
    child.stderr.on("data", (d) => { said += d; });
    children.push(child);
    try {
        await waitFor(() => child.exitCode === null && accepts(port), `${name} listening on ${port}`);
    } catch (e) {
        throw new Error(`${e.message}; ${name} said: ${said}`);
    }
    return child;
}

/**
 * One request as a viewer makes it: over https through the proxy, or over
 * plain http straight to halvora from `from`. Resolves with the status and
 * the response (its body keeps coming for a stream) once the header is in,
 * or with status 0 when the connection closes without one.
 */
function viewerRequest({ https, port, path, headers = {}, from }) {
    return new Promise((resolve, reject) => {
        const options = { host: "127.0.0.1", port, path, headers: { Host: HOST, ...headers }, agent: false };
        if (https) options.rejectUnauthorized = false;
        if (from) options.localAddress = from;
        const req = (https ? httpsRequest : httpRequest)(options, (res) => resolve({ status: res.statusCode, res, req }));
        req.on("error", (e) => (e.code === "ECONNRESET" || e.message.includes("socket hang up")
            ? resolve({ status: 0, req }) : reject(e)));
        req.setTimeout(WITHIN, () => req.destroy(new Error("no reply to " + path)));
        req.end();
    });
}

/**
 * One request straight to halvora from `from`, as the Java viewer sends it
 * (the server's bare acknowledgement is no whole HTTP reply for node's
 * client). Resolves with what came back once `done` says so, or the server closed.
 */
function directRequest({ port, path, headers = {}, from }, done) {
    return new Promise((resolve, reject) => {
        const socket = connect({ port, host: "127.0.0.1", localAddress: from }, () => {
            const lines = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join("");
            socket.write(`GET ${path} HTTP/1.0\r\n${lines}\r\n`);
        });
        let got = "";
        const timer = setTimeout(() => { socket.destroy(); reject(new Error("no reply to " + path)); }, WITHIN);
        const finish = () => { clearTimeout(timer); resolve({ text: got, req: socket }); };
        socket.on("data", (d) => { got += d.toString("latin1"); if (done(got)) finish(); });
        socket.on("end", finish);
        socket.on("error", reject);
    });
}

const REGISTRATION = (name) => `/message?message=registration&name=${name}&company=&email=&phone=&interest=`;

/** A chat stream and a registration as one viewer, through the proxy or directly. */
async function viewerWhoRegisters(name, route) {
    if (!route.https) {
        const chat = await directRequest({ ...route, path: "/chat" }, (t) => t.includes("\r\n\r\n"));
        assert.match(chat.text, /^HTTP\/1\.0 200 OK\r\n/, `${name}'s chat stream`);
        const reg = await directRequest({ ...route, path: REGISTRATION(name) }, () => false);
        assert.equal(reg.text, "HTTP/1.0 200 OK\r\n", `${name}'s registration`);
        return chat;
    }
    const chat = await viewerRequest({ ...route, path: "/chat" });
    assert.equal(chat.status, 200, `${name}'s chat stream`);
    const reg = await viewerRequest({ ...route, path: REGISTRATION(name) });
    assert.equal(reg.status, 200, `${name}'s registration`);
    reg.res.resume();
    return chat;
}

async function checkPagePlaysAndChats(port, t) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1100, height: 720 } });
    const page = await context.newPage();
    await page.goto(`https://${HOST}:${port}/watch`);
    await t.test("it is a secure context", async () => {
        assert.equal(await page.evaluate(() => isSecureContext), true);
        assert.equal(await page.evaluate(() => location.protocol), "https:");
    });
    await t.test("the picture moves", async () => {
        await page.waitForFunction(() => window.halvora.stats.framesPainted >= 4, null, { timeout: WITHIN });
        assert.equal(await page.evaluate(() => window.halvora.stats.state), "live");
    });
    await t.test("a chat line comes back as the echo", async () => {
        await page.fill("#chat-input", "over https");
        await page.click("#chat-form button");
        await page.waitForFunction(() => document.getElementById("chat-log").innerText.includes(": over https"),
            null, { timeout: WITHIN });
    });
    await context.close();
}

before(async () => {
    // Something the operator blocked, by the address its proxy forwards.
    writeFileSync(join(home, "contacts.tbl"), contactsTable([["mallory", "10.1.1.9", true]]));
    const reg = spawnSync(process.env.FENNICK, [], { env, encoding: "utf8" });
    assert.equal(reg.status, 0, "fennick: " + reg.stderr);
    halvoraPort = await freePort();
    const { child, out } = await startHalvora({ program: process.env.HALVORA, port: halvoraPort, home, env,
        extra: ["--trusted-proxy", "127.0.0.1"] });
    children.push(child);
    assert.match(out, /X-Forwarded-For of: 127\.0\.0\.1/, "the operator is told whose header counts");
    const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-keyout", join(home, "key.pem"), "-out", join(home, "cert.pem"), "-subj", `/CN=${HOST}`,
        "-addext", `subjectAltName=DNS:${HOST}`], { encoding: "utf8" });
    assert.equal(made.status, 0, "openssl: " + made.stderr);
    browser = await chromium.launch({
        executablePath: process.env.CHROMIUM,
        args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1`, "--disable-dev-shm-usage"],
    });
});

after(async () => {
    if (browser) await browser.close();
    await stopChildren(children);
    rmSync(home, { recursive: true, force: true });
});

test("behind nginx with README's site config", { skip: !process.env.NGINX && "no nginx" }, async (t) => {
    const port = await freePort();
    const dir = join(home, "nginx");
    mkdirSync(dir);
    // The shipped site, on loopback with the test's certificate and ports.
    let site = readFileSync(join(deploy, "nginx-halvora.conf"), "utf8");
    const replace = (from, to) => {
        assert.ok(site.includes(from), `the site config has ${from}`);
        site = site.replaceAll(from, to);
    };
    replace("listen 443 ssl;", `listen 127.0.0.1:${port} ssl;`);
    replace("listen [::]:443 ssl;", "");
    replace("server_name halvora.example.org;", `server_name ${HOST};`);
    replace("/etc/letsencrypt/live/halvora.example.org/fullchain.pem", join(home, "cert.pem"));
    replace("/etc/letsencrypt/live/halvora.example.org/privkey.pem", join(home, "key.pem"));
    replace("http://127.0.0.1:8080", `http://127.0.0.1:${halvoraPort}`);
    writeFileSync(join(dir, "site.conf"), site);
    const temp = (name) => `${name}_temp_path ${join(dir, name)};`;
    writeFileSync(join(dir, "nginx.conf"), [
        process.getuid() === 0 ? "user root root;" : "",
        "worker_processes 1;", "daemon off;", `pid ${join(dir, "nginx.pid")};`, `error_log ${join(dir, "error.log")};`,
        "events { worker_connections 512; }",
        "http {", "access_log off;",
        temp("client_body"), temp("proxy"), temp("fastcgi"), temp("uwsgi"), temp("scgi"),
        `include ${join(dir, "site.conf")};`, "}", ""].join("\n"));
    await startProxy("nginx", process.env.NGINX, ["-e", join(dir, "error.log"), "-p", dir, "-c", join(dir, "nginx.conf")],
        port, dir);

    await t.test("the page", (t2) => checkPagePlaysAndChats(port, t2));

    await t.test("viewers stay apart, a direct viewer cannot claim an address, a blocked one is refused", async () => {
        const route = { https: true, port };
        const ann = await viewerWhoRegisters("ann", { ...route, headers: { "X-Forwarded-For": "10.1.1.1" } });
        const bob = await viewerWhoRegisters("bob", { ...route, headers: { "X-Forwarded-For": "10.1.1.2" } });
        const eve = await viewerWhoRegisters("eve", { https: false, port: halvoraPort, from: "127.0.0.2",
            headers: { "X-Forwarded-For": "10.1.1.3" } });
        // nginx answers for an upstream that closes without a byte.
        const blocked = await viewerRequest({ ...route, path: "/chat", headers: { "X-Forwarded-For": "10.1.1.9" } });
        assert.notEqual(blocked.status, 200, "the blocked viewer gets no stream");
        blocked.res?.resume();

        const file = join(home, "contacts.tbl");
        await waitFor(() => {
            const names = existsSync(file) ? readContacts(file).map((r) => r.name) : [];
            return ["ann", "bob", "eve"].every((n) => names.includes(n));
        }, "the three registrations saved");
        const records = readContacts(file);
        const at = (name) => records.filter((r) => r.name === name).map((r) => r.address);
        assert.deepEqual(at("ann"), ["10.1.1.1"]);
        assert.deepEqual(at("bob"), ["10.1.1.2"]);
        assert.deepEqual(at("eve"), ["127.0.0.2"], "a direct viewer keeps its own address");
        assert.equal(records.filter((r) => r.address === "10.1.1.3").length, 0);
        assert.deepEqual(records.filter((r) => r.address === "10.1.1.9"),
            [{ name: "mallory", address: "10.1.1.9", blocked: true }], "the blocked contact is still the only one there");
        for (const stream of [ann, bob, eve]) stream.req.destroy();
    });
});

test("behind Caddy with README's Caddyfile", { skip: !process.env.CADDY && "no caddy" }, async (t) => {
    const port = await freePort();
    const dir = join(home, "caddy");
    mkdirSync(dir);
    let file = readFileSync(join(deploy, "Caddyfile"), "utf8");
    for (const [from, to] of [["halvora.example.org {", `https://${HOST}:${port} {\n\ttls ${join(home, "cert.pem")} ${join(home, "key.pem")}`],
        ["127.0.0.1:8080", `127.0.0.1:${halvoraPort}`]]) {
        assert.ok(file.includes(from), `the Caddyfile has ${from}`);
        file = file.replaceAll(from, to);
    }
    // No admin endpoint and no plain-http redirect on a shared test machine.
    writeFileSync(join(dir, "Caddyfile"), `{\n\tadmin off\n\tauto_https disable_redirects\n}\n${file}`);
    await startProxy("caddy", process.env.CADDY, ["run", "--adapter", "caddyfile", "--config", join(dir, "Caddyfile")],
        port, dir);
    await t.test("the page", (t2) => checkPagePlaysAndChats(port, t2));
});
