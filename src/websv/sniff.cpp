// Content sniffing of reply bodies that name no type.
#include "websv/sniff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace websv {
namespace {
using namespace std::string_view_literals;

// Only the resource header takes part in the decision.
constexpr std::size_t resourceHeaderLength = 512;

// A byte pattern; a byte of the input matches when (input & mask) equals the pattern byte. An
// empty mask means every byte must match exactly.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
  bool skipsWhitespace = false;
};

// The whitespace bytes that the HTML and XML patterns skip before matching.
bool isWhitespace(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

std::string_view skipWhitespace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isWhitespace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

bool matches(std::string_view input, std::string_view pattern, std::string_view mask) {
  if (input.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[i]);
    if ((static_cast<unsigned char>(input[i]) & m) != static_cast<unsigned char>(pattern[i]))
      return false;
  }
  return true;
}

bool matches(std::string_view header, const Signature& s) {
  return matches(s.skipsWhitespace ? skipWhitespace(header) : header, s.pattern, s.mask);
}

// Tag openings of the scriptable HTML patterns. Letters match in either case (the standard's
// mask 0xDF), and a tag must be followed by a space or ">" (a tag-terminating byte) so that
// "<bodyx" is no HTML.
constexpr std::string_view htmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P"};

bool startsWithTag(std::string_view s, std::string_view tag) {
  if (s.size() <= tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const auto want = static_cast<unsigned char>(tag[i]);
    const unsigned char mask = (want >= 'A' && want <= 'Z') ? 0xDF : 0xFF;
    if ((static_cast<unsigned char>(s[i]) & mask) != want) return false;
  }
  return s[tag.size()] == ' ' || s[tag.size()] == '>';
}

bool isHtml(std::string_view header) {
  const std::string_view s = skipWhitespace(header);
  for (std::string_view tag : htmlTags)
    if (startsWithTag(s, tag)) return true;
  // A comment opening is terminated like a tag: "<!--x" is no HTML.
  return startsWithTag(s, "<!--");
}

// XML, PDF, PostScript and the byte order marks. A BOM pattern is four bytes long, so a body
// of the bare BOM falls through to the later rules.
constexpr Signature textSignatures[] = {
    {"<?xml", "", "text/xml; charset=utf-8", true},
    {"%PDF-", "", "application/pdf"},
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF\0\0"sv, "\xFF\xFF\0\0"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\0\0"sv, "\xFF\xFF\0\0"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\0"sv, "\xFF\xFF\xFF\0"sv, "text/plain; charset=utf-8"},
};

constexpr Signature imageSignatures[] = {
    {"\0\0\1\0"sv, "", "image/x-icon"},
    {"\0\0\2\0"sv, "", "image/x-icon"},
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n", "", "image/png"},
    {"\xFF\xD8\xFF", "", "image/jpeg"},
};

constexpr std::string_view riffMask = "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv;

constexpr Signature mediaSignatures[] = {
    {"FORM\0\0\0\0AIFF"sv, riffMask, "audio/aiff"},
    {"ID3", "", "audio/mpeg"},
    {"OggS\0"sv, "", "application/ogg"},
    {"MThd\0\0\0\6"sv, "", "audio/midi"},
    {"RIFF\0\0\0\0AVI "sv, riffMask, "video/avi"},
    {"RIFF\0\0\0\0WAVE"sv, riffMask, "audio/wave"},
};

constexpr Signature archiveSignatures[] = {
    {"\x1F\x8B\x08", "", "application/x-gzip"},
    {"PK\3\4", "", "application/zip"},
    {"Rar!\x1A\x07\0"sv, "", "application/x-rar-compressed"},
};

unsigned char byteAt(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

std::uint32_t bigEndian32(std::string_view s) {
  return std::uint32_t{byteAt(s, 0)} << 24 | std::uint32_t{byteAt(s, 1)} << 16 |
         std::uint32_t{byteAt(s, 2)} << 8 | std::uint32_t{byteAt(s, 3)};
}

// The brands of an ISO base media file that make it MP4.
constexpr std::string_view mp4Brands[] = {"isom", "iso2", "mp41", "mp42", "avc1",
                                          "M4V ", "M4A ", "M4P ", "mmp4"};

bool isMp4Brand(std::string_view brand) {
  return std::find(std::begin(mp4Brands), std::end(mp4Brands), brand) != std::end(mp4Brands);
}

// An ISO base media file whose whole "ftyp" box is in s and names an MP4 brand, as its major
// brand or as one of the compatible brands that follow the minor version.
bool isMp4(std::string_view s) {
  if (s.size() < 12) return false;
  const std::uint32_t boxSize = bigEndian32(s);
  if (boxSize < 12 || s.size() < boxSize) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (isMp4Brand(s.substr(8, 4))) return true;
  for (std::size_t read = 16; read + 4 <= boxSize; read += 4)
    if (isMp4Brand(s.substr(read, 4))) return true;
  return false;
}

// Length in bytes of the EBML variable-size integer that starts with byte b.
std::size_t vintLength(unsigned char b) {
  std::size_t length = 1;
  for (unsigned mask = 0x80; length < 8 && (b & mask) == 0; mask >>= 1) ++length;
  return length;
}

// An EBML document whose DocType element (ID 0x4282), within the first 38 bytes, reads
// "webm", possibly after zero padding.
bool isWebm(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (std::size_t i = 4; i + 1 < s.size() && i < 38; ++i) {
    if (s.substr(i, 2) != "\x42\x82") continue;
    i += 2;
    if (i >= s.size()) return false;
    i += vintLength(byteAt(s, i));
    if (i >= s.size() - 4) return false;
    std::size_t at = i;
    while (at < s.size() && s[at] == '\0') ++at;
    if (s.substr(at, 4) == "webm") return true;
  }
  return false;
}

// Bit rates in bit/s by the header's bit-rate index, and sample rates in Hz.
constexpr std::array<std::uint32_t, 15> mp3BitRates{0,      32000,  40000,  48000,  56000,
                                                    64000,  80000,  96000,  112000, 128000,
                                                    160000, 192000, 224000, 256000, 320000};
constexpr std::array<std::uint32_t, 15> mp25BitRates{0,     8000,   16000,  24000,  32000,
                                                     40000, 48000,  56000,  64000,  80000,
                                                     96000, 112000, 128000, 144000, 160000};
constexpr std::array<std::uint32_t, 3> sampleRates{44100, 48000, 32000};

// A Layer III frame header at offset at: sync bits, a valid bit rate and sample rate. The
// standard's wording of the sync and layer tests is garbled; this follows their intent, so
// that plain MP3 streams are recognised.
bool isMp3Header(std::string_view s, std::size_t at) {
  if (s.size() < at + 4) return false;
  if (byteAt(s, at) != 0xFF || (byteAt(s, at + 1) & 0xE0) != 0xE0) return false;
  if (((byteAt(s, at + 1) & 0x06) >> 1) != 1) return false;
  if (((byteAt(s, at + 2) & 0xF0) >> 4) == 15) return false;
  return ((byteAt(s, at + 2) & 0x0C) >> 2) != 3;
}

// Size of the frame whose header starts at offset at, as the standard computes it: the low bit
// of the version field picks the bit-rate table, and version 1 alone has the smaller scale.
// (For MPEG-1, the version of MP3 streams, this is the true frame size.)
std::size_t mp3FrameSize(std::string_view s, std::size_t at) {
  const unsigned version = (byteAt(s, at + 1) & 0x18) >> 3;
  const unsigned char b2 = byteAt(s, at + 2);
  const std::uint32_t bitRate = ((version & 1) ? mp3BitRates : mp25BitRates)[(b2 & 0xF0) >> 4];
  const std::uint32_t frequency = sampleRates[(b2 & 0x0C) >> 2];
  const std::uint32_t scale = version == 1 ? 72 : 144;
  return bitRate * scale / frequency + ((b2 & 0x02) >> 1);
}

// MP3 without an ID3 tag: a frame header, and another one right after that frame.
bool isMp3WithoutId3(std::string_view s) {
  if (!isMp3Header(s, 0)) return false;
  const std::size_t frameSize = mp3FrameSize(s, 0);
  if (frameSize < 4 || frameSize > s.size()) return false;
  return isMp3Header(s, frameSize);
}

// Bytes that never occur in text; their absence makes the body plain text.
bool isBinaryDataByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool holdsBinaryData(std::string_view s) {
  for (char c : s)
    if (isBinaryDataByte(static_cast<unsigned char>(c))) return true;
  return false;
}

const Signature* firstMatch(std::string_view header, std::span<const Signature> table) {
  for (const Signature& s : table)
    if (matches(header, s)) return &s;
  return nullptr;
}

// The pattern tables in the order the standard tries them; fonts have no step for a resource
// of unknown type.
constexpr std::span<const Signature> patternTables[] = {textSignatures, imageSignatures,
                                                        mediaSignatures};

std::string_view sniffSignatures(std::string_view header) {
  if (isHtml(header)) return "text/html; charset=utf-8";
  for (std::span<const Signature> table : patternTables)
    if (const Signature* s = firstMatch(header, table)) return s->type;
  if (isMp4(header)) return "video/mp4";
  if (isWebm(header)) return "video/webm";
  if (isMp3WithoutId3(header)) return "audio/mpeg";
  if (const Signature* s = firstMatch(header, archiveSignatures)) return s->type;
  return holdsBinaryData(header) ? "application/octet-stream" : "text/plain; charset=utf-8";
}
}  // namespace

std::string_view sniffContentType(std::string_view body) {
  return sniffSignatures(body.substr(0, resourceHeaderLength));
}
}  // namespace websv
