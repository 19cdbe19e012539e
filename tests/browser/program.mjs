// Starting the real halvora for the browser test and the browser benchmark:
// a port that the program can really bind, and a start that either sees the
// program's start-up lines or ends it and says what it printed.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

// Ports below the kernel's ephemeral range (32768 and up by default). A port
// handed out from inside it is only free on the address it was asked for:
// the client end of an earlier test's connection (a viewer from 127.0.0.7,
// say, still in TIME_WAIT) keeps its port taken for a server that binds every
// address, as halvora does. Each process starts at its own place.
const FIRST = 20000;
const COUNT = 12000;
let next = (process.pid * 7919) % COUNT;

function bindable(port) {
    return new Promise((resolve) => {
        const s = createServer();
        s.once("error", () => resolve(false));
        s.listen({ port, host: "0.0.0.0", exclusive: true }, () => s.close(() => resolve(true)));
    });
}

/** A port that every address can be bound on right now. */
export async function freePort() {
    for (let attempt = 0; attempt < COUNT; attempt++) {
        const port = FIRST + (next++ % COUNT);
        if (await bindable(port)) return port;
    }
    throw new Error("no free port below the ephemeral range");
}

/**
 * Starts `halvora --headless` with the test pattern and the test tone on
 * `port` with the program folder `home`, and resolves with the child once it
 * has printed the /watch address. If it ends first, or says nothing of the
 * kind within `timeout` ms, it is killed and the error carries what it wrote
 * to stdout and stderr and its errors.log.
 */
export function startHalvora({ program, port, home, env, timeout = 20_000, extra = [] }) {
    const child = spawn(program, ["--headless", "--test-pattern", "--camera", "0", "--test-tone",
        "--port", String(port), "--home", home, ...extra], { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => { out += d; });
    child.stderr.on("data", (d) => { err += d; });
    const failure = (what) => {
        let log = "";
        try {
            log = readFileSync(join(home, "errors.log"), "latin1");
        } catch {
            log = "(none)";
        }
        return new Error(`halvora ${what}; stdout: ${JSON.stringify(out)}; stderr: ${JSON.stringify(err)}; ` +
            `errors.log: ${JSON.stringify(log)}`);
    };
    return new Promise((resolve, reject) => {
        const onExit = (code, signal) => {
            clearTimeout(timer);
            reject(failure(`ended with ${code ?? signal} before it was broadcasting`));
        };
        const timer = setTimeout(() => {
            child.off("exit", onExit);
            child.kill("SIGKILL");
            reject(failure(`did not say it was broadcasting within ${timeout} ms`));
        }, timeout);
        child.on("exit", onExit);
        child.stdout.on("data", () => {
            if (!out.includes("/watch")) return;
            clearTimeout(timer);
            child.off("exit", onExit);
            resolve({ child, out });
        });
    });
}

/** Ends the children, the last started first: SIGTERM, then SIGKILL after 15 s. */
export async function stopChildren(children) {
    for (const child of [...children].reverse()) {
        if (child.exitCode !== null || child.signalCode !== null) continue;
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 15_000);
        await ended;
        clearTimeout(timer);
    }
}
