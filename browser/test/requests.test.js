// The page's requests are byte for byte the Java viewer's (the expected
// paths are what quillon.net.ServerRequests sends for the same input).
import { test } from "node:test";
import assert from "node:assert/strict";
import * as requests from "../src/requests.js";

test("chat lines, calls and registrations are encoded as the Java viewer encodes them", () => {
    const cases = [
        [requests.chatMessage("Hello World 42"), "/message?message=%48%65%6C%6C%6F+%57%6F%72%6C%64+42"],
        [requests.chatMessage("my video ~al_start registration ~al_stop Ünï €"),
            "/message?message=%6D%79+%76%69%64%65%6F+%7E%41%6C%5F%73%74%61%72%74+%52%65%67%69%73%74%72%61%74%69%6F%6E" +
            "+%7E%41%6C%5F%73%74%6F%70+%C3%9C%6E%C3%AF+%E2%82%AC"],
        [requests.callStart(), "/message?message=%7E%61%6C%5F%73%74%61%72%74"],
        [requests.callStop(), "/message?message=%7E%61%6C%5F%73%74%6F%70"],
        [requests.registration({ name: "Ada Lovelace", company: "A=B & Co", email: "ada@example.org",
            phone: "+44 20", interest: "registration" }),
        "/message?message=%72%65%67%69%73%74%72%61%74%69%6F%6E%26%6E%61%6D%65%3D%41%64%61+%4C%6F%76%65%6C%61%63%65" +
            "%26%63%6F%6D%70%61%6E%79%3D%41%EF%BC%9D%42+%26+%43%6F%26%65%6D%61%69%6C%3D%61%64%61%40%65%78%61%6D%70%6C" +
            "%65%2E%6F%72%67%26%70%68%6F%6E%65%3D%2B44+20%26%69%6E%74%65%72%65%73%74%3D%52%65%67%69%73%74%72%61%74%69" +
            "%6F%6E"],
    ];
    for (const [got, expected] of cases) assert.equal(got, expected);
});

test("a long text is cut at a character boundary to fit the server's one read", () => {
    const path = requests.chatMessage("ж".repeat(400));
    // The Java viewer's whole request is then exactly 1024 bytes.
    assert.equal("GET ".length + path.length + " HTTP/1.0\r\n\r\n".length, 1024);
    assert.ok(path.endsWith("%D0%B6"));
    const registration = requests.registration({ name: "n".repeat(2000), interest: "é".repeat(500) });
    assert.ok(registration.length + 4 + 13 <= 1024, "registration fits: " + registration.length);
    assert.ok(registration.includes("%26%69%6E%74%65%72%65%73%74%3D%C3%A9"), "every value keeps its share");
});

test("chat payloads are shown as UTF-8, else as windows-1251", () => {
    assert.equal(requests.chatText(new TextEncoder().encode("guest: Ünï\n")), "guest: Ünï");
    assert.equal(requests.chatText(Uint8Array.from([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2, 10])), "Привет");
    assert.equal(requests.chatText(new Uint8Array(0)), "");
});

test("a viewer key ends every request and keeps the request within the server's one read", () => {
    const key = "0123456789abcdef0123456789abcdef";
    assert.equal(requests.streamPath("/chat", key), "/chat?k=" + key);
    assert.equal(requests.streamPath("/audiovideo"), "/audiovideo");
    assert.equal(requests.chatMessage("hi", key), "/message?message=%68%69&k=" + key);
    assert.equal(requests.callStart(key), "/message?message=%7E%61%6C%5F%73%74%61%72%74&k=" + key);
    const long = requests.chatMessage("ж".repeat(400), key);
    assert.equal("GET ".length + long.length + " HTTP/1.0\r\n\r\n".length, 1024 - 1,
        "the text is cut before a character to make room for the key");
    assert.ok(long.endsWith("%D0%B6&k=" + key));
    const registration = requests.registration({ name: "n".repeat(2000) }, key);
    assert.ok(registration.length + 4 + 13 <= 1024);
    assert.ok(registration.endsWith("&k=" + key));
});

test("the viewer key is kept in storage and made anew when storage holds none or refuses", () => {
    const store = new Map();
    const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
    const first = requests.viewerKey(storage);
    assert.match(first, /^[0-9a-f]{32}$/);
    assert.equal(requests.viewerKey(storage), first);
    store.set("halvora.viewerKey", "not a key");
    assert.notEqual(requests.viewerKey(storage), "not a key");
    const refusing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); } };
    assert.match(requests.viewerKey(refusing), /^[0-9a-f]{32}$/);
    assert.notEqual(requests.viewerKey(refusing), requests.viewerKey(refusing));
});

test("a moved server's status gives this page on the new port; anything else nothing", async () => {
    const { movedServerUrl } = await import("../src/requests.js");
    const page = "http://192.168.1.20:8080/watch?x=1";
    const cases = [
        ["~port 9000", "http://192.168.1.20:9000/watch?x=1"],
        ["~port 80", "http://192.168.1.20/watch?x=1"],
        ["~port 65535", "http://192.168.1.20:65535/watch?x=1"],
        ["~port 0", null],
        ["~port 65536", null],
        ["~port 12ab", null],
        ["~port  9000", null],
        ["~online", null],
        ["~replay", null],
    ];
    for (const [status, expected] of cases) assert.equal(movedServerUrl(status, page), expected, status);
});
