// The requests the page sends, byte for byte as the Java viewer sends them.
//
// The server lower-cases the request target and classifies it by the first
// keyword it contains ("audiovideo", "video", "chat", "audio", "client.jar",
// "message"), and only then decodes %XX escapes. So a message travels as
// UTF-8 with every byte except the digits 0-9 written as an escape (a space
// as "+"): no letter is sent plainly, no keyword can appear, "HTTP" cannot end
// the target early, and letters keep their case.
//
// The server then looks for "~al_start", "~al_stop" and "registration"
// anywhere in a message, so a chat line has the first letter of such a word
// sent in upper case; registration values have "=" replaced by the full-width
// equals sign and get the same treatment. The server reads one request of at
// most 1024 bytes, so a message is cut (at a character boundary) to fit.
//
// Every request ends with the viewer's key ("?k=" or "&k=" and 32 hex digits),
// which tells the server this viewer apart from others behind the same
// address: its chat is its own. Hex digits cannot spell a keyword.

export const MAX_REQUEST_BYTES = 1024;
const MESSAGE_START = "/message?message=";
// The Java viewer's request is "GET " + path + " HTTP/1.0\r\n\r\n" within one
// read of 1024 bytes; the same room is kept here, so both viewers cut a long
// text at the same place (and the browser's request line, up to "HTTP",
// always fits in the server's one read).
const LINE_COST = "GET ".length + " HTTP/1.0\r\n\r\n".length;
const HEX = "0123456789ABCDEF";
const GUARDED_WORDS = ["~al_start", "~al_stop", "registration"];
const utf8 = new TextEncoder();

function encodedLength(b) {
    return (b >= 0x30 && b <= 0x39) || b === 0x20 ? 1 : 3;
}

export function encode(bytes) {
    let out = "";
    for (const b of bytes) {
        if (b >= 0x30 && b <= 0x39) out += String.fromCharCode(b);
        else if (b === 0x20) out += "+";
        else out += "%" + HEX[b >> 4] + HEX[b & 15];
    }
    return out;
}

/** The longest UTF-8 prefix of bytes, cut before a character, whose encoding fits in room. */
export function cutToFit(bytes, room) {
    let used = 0;
    let end = 0;
    let i = 0;
    while (i < bytes.length) {
        let charEnd = i + 1;
        while (charEnd < bytes.length && (bytes[charEnd] & 0xc0) === 0x80) charEnd++;
        let cost = 0;
        for (let j = i; j < charEnd; j++) cost += encodedLength(bytes[j]);
        if (used + cost > room) break;
        used += cost;
        end = charEnd;
        i = charEnd;
    }
    return bytes.subarray(0, end);
}

export function guardWords(text) {
    let result = text || "";
    for (const word of GUARDED_WORDS) {
        let at = result.indexOf(word);
        while (at >= 0) {
            const letter = word[0] === "~" ? at + 1 : at;
            result = result.slice(0, letter) + result[letter].toUpperCase() + result.slice(letter + 1);
            at = result.indexOf(word, at + 1);
        }
    }
    return result;
}

const KEY_PATTERN = /^[0-9a-f]{32}$/;
const KEY_STORE = "halvora.viewerKey";

function keySuffix(separator, key) {
    return key ? separator + "k=" + key : "";
}

/**
 * This viewer's key: kept in the page's storage so the operator keeps seeing
 * one viewer across reloads; a new random one where there is no storage.
 */
export function viewerKey(storage = globalThis.localStorage) {
    try {
        const kept = storage?.getItem(KEY_STORE);
        if (KEY_PATTERN.test(kept || "")) return kept;
    } catch {
        // storage refused (private mode, file: page): a key for this page only
    }
    const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
    const key = Array.from(bytes, (b) => HEX[b >> 4] + HEX[b & 15]).join("").toLowerCase();
    try {
        storage?.setItem(KEY_STORE, key);
    } catch {
        // as above
    }
    return key;
}

/** The path of an endless stream ("/audiovideo", "/chat") for this viewer. */
export function streamPath(path, key = "") {
    return path + keySuffix("?", key);
}

function messagePath(bytes, key) {
    return MESSAGE_START + encode(bytes) + keySuffix("&", key);
}

function message(text, key) {
    const room = MAX_REQUEST_BYTES - MESSAGE_START.length - LINE_COST - keySuffix("&", key).length;
    return messagePath(cutToFit(utf8.encode(text), room), key);
}

/** Paths (with query) of the one-shot requests. */
export function chatMessage(text, key = "") {
    return message(guardWords(text), key);
}

export function callStart(key = "") {
    return message("~al_start", key);
}

export function callStop(key = "") {
    return message("~al_stop", key);
}

export function registration(values, key = "") {
    const keys = ["name=", "company=", "email=", "phone=", "interest="];
    const fields = ["name", "company", "email", "phone", "interest"];
    const ascii = (s) => utf8.encode(s);
    const lengthOf = (b) => b.reduce((n, x) => n + encodedLength(x), 0);
    let fixed = MESSAGE_START.length + LINE_COST + lengthOf(ascii("registration")) + keySuffix("&", key).length;
    for (const k of keys) fixed += lengthOf(ascii("&" + k));
    const room = MAX_REQUEST_BYTES - fixed;
    const encoded = fields.map((f) => ascii(guardWords(String(values[f] || "").replaceAll("=", "\uFF1D"))));
    const total = encoded.reduce((n, v) => n + lengthOf(v), 0);
    const parts = [ascii("registration")];
    encoded.forEach((v, i) => {
        parts.push(ascii("&" + keys[i]));
        parts.push(total > room ? cutToFit(v, Math.floor(room / fields.length)) : v);
    });
    const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
        all.set(p, at);
        at += p.length;
    }
    return messagePath(all, key);
}

/** A chat or status payload as text: UTF-8 where valid, else windows-1251. */
export function chatText(payload) {
    let end = payload.length;
    if (end > 0 && payload[end - 1] === 10) end--;
    const bytes = payload.subarray(0, end);
    try {
        return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
        return new TextDecoder("windows-1251").decode(bytes);
    }
}

/**
 * For a status line "~port N" (the operator moved the server to port N): this
 * page's address on port N, same host and path. Null for any other status.
 */
export function movedServerUrl(status, href) {
    const m = /^~port (\d{1,5})$/.exec(status);
    const port = m ? Number(m[1]) : 0;
    if (port < 1 || port > 65535) return null;
    const url = new URL(href);
    url.port = String(port);
    return url.href;
}
