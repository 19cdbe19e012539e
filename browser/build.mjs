// Builds the one self-contained page served at /watch: the scripts bundled
// with esbuild (the Vorbis decoder's WebAssembly is inside its module), the
// style and the script inlined into the HTML, and the licence notices of the
// bundled npm packages kept at the top.
// Usage: node build.mjs OUTPUT_FILE
import { build } from "esbuild";
import { readFileSync, writeFileSync, existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) throw new Error("usage: node build.mjs OUTPUT_FILE");

const result = await build({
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

// The npm packages that ended up in the bundle, with their licence texts.
const packages = new Set();
for (const input of Object.keys(result.metafile.inputs)) {
    const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
    if (m) packages.add(m[1]);
}
let notices = "";
for (const name of [...packages].sort()) {
    const dir = join(here, "node_modules", name);
    const info = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
    notices += `\n${name} ${info.version} (${info.license})\n`;
    const file = readdirSync(dir).find((f) => /^licen[cs]e/i.test(f));
    if (file) notices += readFileSync(join(dir, file), "utf8").trim() + "\n";
}
notices += "\nThe Vorbis decoder contains libvorbis and libogg, Copyright (c) Xiph.Org Foundation,\n" +
    "under the BSD-style licence of those libraries (https://xiph.org/licenses/bsd/).\n";

const css = readFileSync(join(here, "src/style.css"), "utf8");
const html = readFileSync(join(here, "src/index.html"), "utf8");
// The bundle holds the decoder's WebAssembly as a raw string with control
// characters, which an HTML parser would not keep as they are (it turns
// carriage returns into line feeds, for one). So the page carries the bundle
// in base64 and runs the decoded text.
const loader = "(0,eval)(new TextDecoder().decode(Uint8Array.from(atob(\"" +
    Buffer.from(script, "utf8").toString("base64") + "\"),c=>c.charCodeAt(0))))";
const page = html
    .replace("<!doctype html>", () => "<!doctype html>\n<!--\nThird-party software in this page:\n" +
        notices.replaceAll("--", "- -") + "-->")
    .replace("/*STYLE*/", () => css)
    .replace("/*SCRIPT*/", () => loader);
if (!existsSync(dirname(output))) throw new Error("no folder for " + output);
writeFileSync(output, page);
console.log(`${output}: ${page.length} bytes; bundled packages: ${[...packages].join(", ")}`);
