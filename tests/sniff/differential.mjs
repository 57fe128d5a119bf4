// The server's content sniffing against an independent reading of the MIME
// Sniffing standard (whatwg-mimetype): every pattern of the standard's tables
// for a resource of unknown type, whole, cut short, mutated byte by byte,
// behind white space and with tails, then random bodies. The server judges
// a body on its first 512 bytes, so the oracle is given those.
//   node differential.mjs PROBE   (PROBE prints the server's type per hex line)
import { spawnSync } from "node:child_process";
import { computedMIMEType } from "whatwg-mimetype";

const probe = process.argv[2];
if (!probe) {
  console.error("usage: node differential.mjs PROBE");
  process.exit(2);
}

// A fixed seed: every run tries the same bodies.
let state = 0x2545f491;
function random(n) {
  state ^= state << 13;
  state ^= state >>> 17;
  state ^= state << 5;
  return (state >>> 0) % n;
}
const bytes = (...parts) =>
  Uint8Array.from(
    parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)),
  );
const concat = (...arrays) => bytes(...arrays.map((a) => [...a]));
const zeros = (n) => new Array(n).fill(0);
const randomBytes = (n, alphabet) =>
  Uint8Array.from({ length: n }, () => (alphabet ? alphabet[random(alphabet.length)] : random(256)));
const textAlphabet = [..."abcXYZ <>!-/?%=\"'\t\n\r\f"].map((c) => c.charCodeAt(0));
const tails = () => [
  bytes(),
  randomBytes(1 + random(40), textAlphabet),
  randomBytes(1 + random(40)),
  bytes(0),
];

// The patterns, as the standard's tables give them.
const htmlTags = ["<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
  "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"];
const patterns = [
  ...htmlTags.flatMap((tag) => [bytes(tag, " "), bytes(tag, ">"), bytes(tag.toLowerCase(), ">")]),
  bytes("<!--x"), bytes("<!---->"), bytes("<?xml"), bytes("%PDF-"), bytes("%!PS-Adobe-"),
  bytes([0xfe, 0xff, 0, 0x41]), bytes([0xff, 0xfe, 0x41, 0]), bytes([0xef, 0xbb, 0xbf, 0x41]),
  bytes([0, 0, 1, 0]), bytes([0, 0, 2, 0]), bytes("BM"), bytes("GIF87a"), bytes("GIF89a"),
  bytes("RIFF", [1, 2, 3, 4], "WEBPVP8 "), bytes([0x89], "PNG\r\n", [0x1a], "\n"),
  bytes([0xff, 0xd8, 0xff, 0xe0]),
  // Fonts have no step of their own for a resource of unknown type.
  bytes(zeros(34), "LP"), bytes([1, 2, 3], zeros(31), "LP"), bytes([0, 1, 0, 0, 0, 0x0c]),
  bytes("OTTO", [0, 0x0c]), bytes("ttcf", [0, 1]), bytes("wOFF", [0, 1]), bytes("wOF2", [0, 1]),
  bytes("FORM", [0, 0, 0, 9], "AIFF"), bytes("ID3", [3]), bytes("OggS", [0, 2]),
  bytes("MThd", [0, 0, 0, 6, 0, 1]), bytes("RIFF", [0, 1, 0, 0], "AVI LIST"),
  bytes("RIFF", [0x24, 0, 0, 0], "WAVEfmt "), bytes([0x1f, 0x8b, 8, 0]), bytes("PK", [3, 4, 0x14]),
  bytes("Rar ", [0x1a, 7, 0]), bytes("Rar!", [0x1a, 7, 0]), bytes("Rar!", [0x1a, 7, 1, 0]),
];

// ISO media boxes: sizes that fit or not, brands of MP4 and others in every place.
const brands = ["isom", "iso2", "mp41", "mp42", "avc1", "M4V ", "M4A ", "M4P ", "mmp4", "mp4X",
  "iso4", "mp43", "qt  ", "3gp4"];
function mp4() {
  const size = [4, 8, 11, 12, 13, 16, 18, 20, 22, 24, 28, 32, 40][random(13)];
  const length = Math.max(12, size + random(3) * 2 - 2);
  const body = [...bytes([0, 0, 0, size], "ftyp")];
  while (body.length < length) body.push(...bytes(random(4) ? "XXXX" : brands[random(brands.length)]));
  return Uint8Array.from(body.slice(0, random(8) ? length : random(length)));
}

// EBML headers with a DocType element at varying places, sizes and paddings.
function webm() {
  const body = [0x1a, 0x45, 0xdf, 0xa3];
  while (body.length < random(40)) body.push(random(256));
  const vints = [[0x84], [0x40, 4], [0x20, 0, 4], [0x10, 0, 0, 4], [0x01, 0, 0, 0, 0, 0, 0, 4], [0]];
  body.push(0x42, 0x82, ...vints[random(vints.length)], ...zeros(random(3)));
  body.push(...(random(4) ? bytes("webm") : bytes("mkvs")));
  body.push(...randomBytes(random(6)));
  return Uint8Array.from(body.slice(0, random(4) ? body.length : random(body.length + 1)));
}

// MP3 frame headers of every version, layer and rate, and another one where a
// frame would end by any reading of the frame sizes (samples per frame and bit
// rates by version), or near it.
const mp3Rates = [0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000,
  192000, 224000, 256000, 320000];
const mp25Rates = [0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
  112000, 128000, 144000, 160000];
function mp3() {
  const version = random(4), layer = random(5) ? 1 : random(4);
  const rate = random(16), frequency = random(4), pad = random(2);
  const header = [0xff, 0xe0 | (version << 3) | (layer << 1) | random(2),
    (rate << 4) | (frequency << 2) | (pad << 1), random(256)];
  if (!random(10)) header[1] &= 0x7f;
  const table = random(2) ? mp3Rates : mp25Rates;
  const end = Math.floor(((table[rate] ?? 0) * (random(2) ? 72 : 144)) /
    ([44100, 48000, 32000][frequency] ?? 44100)) + pad + random(3) - 1;
  const body = new Uint8Array(Math.max(4, Math.min(end + 2 + random(6), 520)));
  body.fill(0x55);
  body.set(header);
  if (end >= 0 && end + 4 <= body.length) body.set(header, end);
  return body;
}

const bodies = [];
const whitespace = [0x09, 0x0a, 0x0c, 0x0d, 0x20, 0x0b];
for (const pattern of patterns) {
  for (const tail of tails()) bodies.push(concat(pattern, tail));
  for (let n = 0; n < pattern.length; ++n) bodies.push(pattern.slice(0, n));
  for (let i = 0; i < pattern.length; ++i) {
    for (const change of [0x20, 0x01, 0x80]) {
      const mutated = pattern.slice();
      mutated[i] ^= change;
      bodies.push(mutated);
    }
    const mutated = pattern.slice();
    mutated[i] = random(256);
    bodies.push(concat(mutated, tails()[random(4)]));
  }
  const lead = randomBytes(1 + random(4), whitespace);
  bodies.push(concat(lead, pattern), concat(lead, pattern, tails()[1]));
  // Every byte after the pattern, as the byte that ends a tag or not.
  if (pattern[0] === 0x3c) {
    const tag = pattern.slice(0, pattern.length - 1);
    for (let b = 0; b < 256; b += 1 + random(6)) bodies.push(concat(tag, [b]));
  }
}
for (let i = 0; i < 400; ++i) bodies.push(mp4(), webm(), mp3());
// The resource header ends after 512 bytes.
for (const at of [510, 511, 512, 513]) {
  const body = randomBytes(at + 1, textAlphabet);
  body[at] = 0;
  bodies.push(body);
}
for (let i = 0; i < 3000; ++i) {
  const body = randomBytes(random(600), random(2) ? textAlphabet : undefined);
  if (random(2)) body.set(patterns[random(patterns.length)].slice(0, body.length));
  bodies.push(body);
}

// whatwg-mimetype 5.0.0 takes any even byte from 0x20 to 0x3E for the byte that must end a tag,
// where the standard names 0x20 and 0x3E only. Such a byte after a tag opening is asked about
// as "!", which ends no tag either and changes no other step.
const isLetter = (c) => c >= "A" && c <= "Z";
function forOracle(header) {
  let s = 0;
  while (s < header.length && [0x09, 0x0a, 0x0c, 0x0d, 0x20].includes(header[s])) ++s;
  for (const tag of htmlTags) {
    const at = s + tag.length;
    if (at >= header.length) continue;
    const opens = [...tag].every(
      (c, i) => (header[s + i] & (isLetter(c) ? 0xdf : 0xff)) === c.charCodeAt(0));
    const b = header[at];
    if (opens && (b & 0xe1) === 0x20 && b !== 0x20 && b !== 0x3e) {
      const asked = header.slice();
      asked[at] = 0x21;
      return asked;
    }
  }
  return header;
}

// What the server must say for the oracle's type: HTML, XML and text are
// labelled UTF-8, but for text that a UTF-16 byte order mark names.
function expected(header, essence) {
  if (essence === "text/html" || essence === "text/xml") return `${essence}; charset=utf-8`;
  if (essence !== "text/plain") return essence;
  if (header.length >= 4 && header[0] === 0xfe && header[1] === 0xff) {
    return "text/plain; charset=utf-16be";
  }
  if (header.length >= 4 && header[0] === 0xff && header[1] === 0xfe) {
    return "text/plain; charset=utf-16le";
  }
  return "text/plain; charset=utf-8";
}

const input = bodies.map((b) => Buffer.from(b).toString("hex")).join("\n") + "\n";
const run = spawnSync(probe, { input, maxBuffer: 64 << 20 });
if (run.status !== 0) {
  console.error(`${probe} failed: ${run.stderr}`);
  process.exit(1);
}
const types = run.stdout.toString().split("\n");
let failed = 0;
const seen = new Set();
bodies.forEach((body, i) => {
  const header = body.slice(0, 512);
  const essence = computedMIMEType(forOracle(header)).essence;
  seen.add(essence);
  const want = expected(header, essence);
  if (types[i] !== want) {
    if (++failed <= 20) {
      console.log(`FAIL ${Buffer.from(header.slice(0, 48)).toString("hex")}: ` +
        `server ${types[i]}, standard ${want}`);
    }
  }
});
// Every type of the standard's steps for an unknown resource is met.
const everyType = ["text/html", "text/xml", "application/pdf", "application/postscript",
  "text/plain", "application/octet-stream", "image/x-icon", "image/bmp", "image/gif", "image/webp",
  "image/png", "image/jpeg", "audio/aiff", "audio/mpeg", "application/ogg", "audio/midi",
  "video/avi", "audio/wave", "video/mp4", "video/webm", "application/x-gzip", "application/zip",
  "application/x-rar-compressed"];
for (const type of everyType.filter((t) => !seen.has(t))) {
  console.log(`FAIL no body is ${type}`);
  ++failed;
}
console.log(`${bodies.length} bodies: ${bodies.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
