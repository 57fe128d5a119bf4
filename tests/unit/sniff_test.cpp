/*
 * Runs sniffContentType over a table of bodies, from HTML tags and byte order marks to images,
 * audio, video and archives. Many rows come in pairs that differ in one detail, to fix where a
 * signature stops matching. A body without a match falls back to plain text, or to the binary type
 * when it holds bytes that text does not have. The helpers below build the bodies whose match
 * depends on a length or an offset: MPEG audio frames and EBML headers.
 */
#include "websv/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace std::string_literals;

constexpr const char* html = "text/html; charset=utf-8";
constexpr const char* text = "text/plain; charset=utf-8";
// As this is also the fallback, a row expecting it shows that no signature matched: OTTO alone is
// text, and the zero bytes after it in a longer font header make it binary.
constexpr const char* binary = "application/octet-stream";

// An MPEG-1 Layer III frame header, 128 kbit/s at 44.1 kHz: frames of 417 bytes.
const std::string mp3Frame = "\xFF\xFB\x90\x00"s + std::string(413, '\x55');
// An MPEG-2 Layer III frame header, 64 kbit/s at 44.1 kHz: frames of 208 bytes by the
// standard's reckoning (which takes MPEG-2 frames for 1152 samples), 104 by the format's.
const std::string mpeg2Header = "\xFF\xF3\x80\x00"s;
// Puts the second header exactly size bytes after the first, where a reader stepping by that frame
// length looks for it. With 208 the two are found and the body is audio/mpeg; with 104 the second
// header lies at an offset that is not looked at, and the body is binary. The size must be at
// least 4, or the subtraction wraps around.
std::string mpeg2Frames(std::size_t size) {
  return mpeg2Header + std::string(size - 4, '\x55') + mpeg2Header;
}

// An EBML header whose DocType element (0x42 0x82, size 4) names the given type.
std::string ebml(const std::string& docType) {
  // The type starts at offset 12. The size byte stays 4 whatever is passed: the padded row hands
  // in five bytes, a zero and then webm, and still expects video/webm.
  return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84"s + docType + "\x42\x87\x81\x02"s;
}

TEST(SniffContentType, MatchesTable) {
  struct Case {
    const char* name;
    // A std::string, because many bodies hold zero bytes. Such literals need the s suffix; without
    // it the text would end at the first zero, and the ICO row would become an empty body.
    std::string body;
    const char* type;
  } cases[] = {
      {"doctype", "<!DOCTYPE html>\n<html></html>", html},
      {"doctype in lower case", "<!doctype HTML>", html},
      {"leading whitespace", "\t\n\x0C\r <html>", html},
      {"mixed case tag", "<hTmL lang=en>", html},
      {"h1 tag", "<h1>Title</h1>", html},
      {"one-letter tags", "<p>a</p>", html},
      {"br tag", "<Br>", html},
      {"comment", "<!-- a note", html},
      {"comment closed at once", "<!-->", html},
      {"comment without terminator", "<!--x", text},
      {"comment at end of body", "<!--", text},
      {"tag without terminator", "<htmlx>", text},
      {"tag at end of body", "<html", text},
      {"tag ended by slash", "<br/>", text},
      {"other tag", "<span>", text},
      {"vertical tab is no whitespace", "\x0B<html>", binary},
      {"UTF-8 BOM before a tag", "\xEF\xBB\xBF<html>", text},
      {"XML", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"XML after whitespace", "\n <?xml", "text/xml; charset=utf-8"},
      {"PDF", "%PDF-1.7\n", "application/pdf"},
      {"PDF after whitespace", " %PDF-1.7", text},
      {"PostScript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"plain text", "Lumetra", text},
      {"JSON", "{\"code\":404,\"message\":\"none\"}", text},
      {"empty body", "", text},
      {"UTF-16BE BOM", "\xFE\xFF\0L"s, "text/plain; charset=utf-16be"},
      {"UTF-16LE BOM", "\xFF\xFEL\0"s, "text/plain; charset=utf-16le"},
      {"bare UTF-16LE BOM", "\xFF\xFE", text},
      {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "image/png"},
      {"JPEG", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF87a", "GIF87a\1\0\1\0"s, "image/gif"},
      {"GIF89a", "GIF89a\1\0\1\0"s, "image/gif"},
      {"GIF of unknown version", "GIF90a", text},
      {"WebP", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"ICO", "\0\0\1\0\1\0\x10\x10"s, "image/x-icon"},
      {"CUR", "\0\0\2\0\1\0\x10\x10"s, "image/x-icon"},
      {"BMP", "BM\x36\0\0\0"s, "image/bmp"},
      // Fonts have no step for a resource of unknown type.
      {"EOT", std::string(34, '\0') + "LP\1\0"s, binary},
      {"TrueType", "\0\1\0\0\0\x0C\0\x80"s, binary},
      {"OpenType", "OTTO\0\x0C\0\x80"s, binary},
      {"OpenType tag alone", "OTTO", text},
      {"TrueType collection", "ttcf\0\1\0\0"s, binary},
      {"WOFF", "wOFF\0\1\0\0"s, binary},
      {"WOFF2", "wOF2", text},
      {"AIFF", "FORM\0\0\x10\0AIFFCOMM"s, "audio/aiff"},
      {"MP3 with ID3", "ID3\3\0\0\0\0\0\0"s, "audio/mpeg"},
      {"MP3 without ID3", mp3Frame + mp3Frame, "audio/mpeg"},
      {"MP3 frame without a successor", mp3Frame + "\0\0\0\0"s, binary},
      {"MPEG-2 frames as the standard sizes them", mpeg2Frames(208), "audio/mpeg"},
      {"MPEG-2 frames as the format sizes them", mpeg2Frames(104), binary},
      {"Ogg", "OggS\0\2\0\0"s, "application/ogg"},
      {"MIDI", "MThd\0\0\0\6\0\1"s, "audio/midi"},
      {"AVI", "RIFF\0\x10\0\0AVI LIST"s, "video/avi"},
      {"WAVE", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"MP4 major brand",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0isomavc1"s,
       "video/mp4"},
      {"MP4 compatible brand",
       "\0\0\0\x18"
       "ftypqt  \0\0\2\0qt  mp41"s,
       "video/mp4"},
      {"MP4 brand in the minor version's place",
       "\0\0\0\x18"
       "ftypqt  mp41qt  qt  "s,
       binary},
      {"MP4 brand past the box",
       "\0\0\0\x12"
       "ftypqt  \0\0\2\0mp41qt"s,
       binary},
      {"other brand beginning with mp4",
       "\0\0\0\x10"
       "ftypmp4X\0\0\0\0"s,
       binary},
      {"MP4 box size not a multiple of 4",
       "\0\0\0\x0D"
       "ftypmp42\0"s,
       "video/mp4"},
      {"MP4 box shorter than its header",
       "\0\0\0\x08"
       "ftypmp42"s,
       binary},
      {"MP4 box longer than the body",
       "\0\0\0\x40"
       "ftypmp42\0\0\0\0"s,
       binary},
      {"WebM", ebml("webm"), "video/webm"},
      {"WebM padded", ebml("\0webm"s), "video/webm"},
      {"Matroska", ebml("mkvs"), binary},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
      {"zip", "PK\3\4\x14\0\0\0"s, "application/zip"},
      {"RAR", "Rar!\x1A\x07\0"s, "application/x-rar-compressed"},
      {"RAR with a space", "Rar \x1A\x07\0"s, binary},
      {"binary", "ab\0cd"s, binary},
      {"escape and form feed are text", "a\x1B[0m\x0C", text},
      {"binary byte at 512", std::string(512, 'a') + '\0', text},
      {"binary byte at 511", std::string(511, 'a') + '\0', binary},
  };
  // Two limits the rows trace: a zero byte at index 511 makes a body binary while one at index 512
  // is not seen, so the first 512 bytes count. In an MP4 box of size 0x12, which is 18, the brand
  // mp41 fills offsets 16 to 19 and so runs past the box, and is not accepted.
  for (const Case& c : cases) EXPECT_EQ(websv::sniffContentType(c.body), c.type) << c.name;
}

}  // namespace
