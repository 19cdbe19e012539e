// Builds the one self-contained page served at /watch: the scripts bundled
// with esbuild (the Vorbis decoder's WebAssembly is inside its module), the
// style and the script inlined into the HTML, and the licence notices of the
// bundled npm packages kept at the top.
// Usage: node build.mjs OUTPUT_FILE
import { build, transform } from "esbuild";
import { readFileSync, writeFileSync, existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { gzipSync } from "node:zlib";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const pageFile = process.argv[2];
if (!pageFile) throw new Error("usage: node build.mjs OUTPUT_FILE");

// The page uses the Vorbis package's packet-level decoder only; its Ogg file
// parser (codec-parser) is imported by the same module for the file-level
// API the page does not use, so it is left out of the page.
const withoutOggFileParser = {
    name: "without-ogg-file-parser",
    setup(b) {
        b.onResolve({ filter: /^codec-parser$/ }, () => ({ path: "codec-parser", namespace: "unused" }));
        b.onLoad({ filter: /.*/, namespace: "unused" }, () => ({
            contents: "export default class CodecParser {}; export const totalSamples = 0, data = 0, " +
                "codecFrames = 0, header = 0, vorbisComments = 0, vorbisSetup = 0, isLastPage = 0;",
        }));
    },
};

// The decoder's WebAssembly, and the inflater the package unpacks it with,
// are carried in String.raw templates full of control characters, which an
// HTML parser would not keep as they are (it turns carriage returns into line
// feeds, for one). They become base64 here, unpacked with atob() to the very
// same strings (every character of them is below 256), so the script can sit
// in the page as it is and compress well.
const rawStringsAsBase64 = {
    name: "raw-strings-as-base64",
    setup(b) {
        b.onLoad({ filter: /@wasm-audio-decoders[\\/].*\.js$/ }, (args) => {
            const source = readFileSync(args.path, "utf8");
            if (!source.includes("String.raw`")) return undefined;
            let out = "";
            let at = 0;
            for (;;) {
                const start = source.indexOf("String.raw`", at);
                if (start < 0) break;
                let end = start + "String.raw`".length;
                let raw = "";
                for (; end < source.length && source[end] !== "`"; end++) {
                    if (source[end] === "$" && source[end + 1] === "{") throw new Error(args.path + ": a template with a substitution");
                    if (source[end] === "\\") raw += source[end++];
                    raw += source[end];
                }
                raw = raw.replace(/\r\n?/g, "\n");  // what a template's raw value holds
                for (const c of raw) {
                    if (c.codePointAt(0) > 255) throw new Error(args.path + ": a character beyond latin-1 in a raw string");
                }
                out += source.slice(at, start) + 'atob("' + Buffer.from(raw, "latin1").toString("base64") + '")';
                at = end + 1;
            }
            return { contents: out + source.slice(at), loader: "js" };
        });
    },
};

const result = await build({
    plugins: [withoutOggFileParser, rawStringsAsBase64],
    entryPoints: [join(here, "src/main.js")],
    bundle: true,
    format: "iife",
    minify: true,
    target: ["es2020"],
    legalComments: "inline",
    metafile: true,
    write: false,
});
const script = result.outputFiles[0].text;

// The terms of the MIT licence, for packages that name it without a file.
const MIT_TERMS = `Permission is hereby granted, free of charge, to any person obtaining a copy of this software \
and associated documentation files (the "Software"), to deal in the Software without restriction, including \
without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies \
of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following \
conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions \
of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED \
TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL \
THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF \
CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER \
DEALINGS IN THE SOFTWARE.`;

// The npm packages that ended up in the bundle, with their licence texts.
const packages = new Set();
const output = Object.values(result.metafile.outputs)[0];
for (const [input, use] of Object.entries(output.inputs)) {
    if (use.bytesInOutput === 0) continue;
    const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
    if (m) packages.add(m[1]);
}
let notices = "";
for (const name of [...packages].sort()) {
    const dir = join(here, "node_modules", name);
    const info = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
    const author = typeof info.author === "string" ? info.author : info.author?.name;
    notices += `\n${name} ${info.version} (${info.license})${author ? ", by " + author : ""}\n`;
    const file = readdirSync(dir).find((f) => /^licen[cs]e/i.test(f));
    if (file) notices += readFileSync(join(dir, file), "utf8").trim() + "\n";
    else if (info.license === "MIT") notices += `Copyright ${author}\n\n${MIT_TERMS}\n`;
}
notices += "\nThe Vorbis decoder contains libvorbis and libogg, Copyright (c) Xiph.Org Foundation,\n" +
    "under the BSD-style licence of those libraries (https://xiph.org/licenses/bsd/).\n";

const css = (await transform(readFileSync(join(here, "src/style.css"), "utf8"), { loader: "css", minify: true })).code;
const html = readFileSync(join(here, "src/index.html"), "utf8");
// The script goes into the page as it is: nothing in it may end the script
// element or be changed by the HTML parser.
if (/<\/script/i.test(script)) throw new Error("the bundle holds </script");
// eslint-disable-next-line no-control-regex
if (/[\x00-\x08\x0b-\x1f\x7f]/.test(script)) throw new Error("the bundle holds control characters");
const page = html
    .replace("<!doctype html>", () => "<!doctype html>\n<!--\nThird-party software in this page:\n" +
        notices.replaceAll("--", "- -") + "-->")
    .replace("/*STYLE*/", () => css)
    .replace("/*SCRIPT*/", () => script);
if (!existsSync(dirname(pageFile))) throw new Error("no folder for " + pageFile);
writeFileSync(pageFile, page);
// The same page compressed once, here, for the browsers that ask for it:
// with zopfli where it is installed (a gzip stream some 3 % smaller than
// zlib's best), else with zlib.
const zopfli = spawnSync("zopfli", ["--i15", "-c", pageFile], { maxBuffer: 1 << 24 });
const compressed = zopfli.status === 0 && zopfli.stdout.length > 0 ? zopfli.stdout
    : gzipSync(Buffer.from(page, "utf8"), { level: 9 });
writeFileSync(pageFile + ".gz", compressed);
console.log(`${pageFile}: ${page.length} bytes, ${compressed.length} compressed; ` +
    `bundled packages: ${[...packages].join(", ")}`);
