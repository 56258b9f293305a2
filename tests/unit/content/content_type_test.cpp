// Content types: suffix rule, byte signatures and the fallback.
#include <gtest/gtest.h>

#include "platform/content/content_type.hpp"

namespace {

using platform::content::Bytes;
using platform::content::content_type;
using platform::content::sniff;

// Literals keep their embedded NULs.
template <std::size_t N>
std::vector<std::uint8_t> bytes(const char (&s)[N]) {
  // N counts the NUL that the compiler adds, so the last element is dropped: "GIF89a" has N = 7
  // and gives 6 bytes. NULs written inside the literal stay.
  return {s, s + N - 1};
}
// For strings built with an explicit length or by the helpers below, where nothing has to be cut
// off.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// For signatures that do not stand at the start, such as tar at byte 257; the bytes before are
// zero.
std::vector<std::uint8_t> at_offset(std::size_t off, std::string_view s) {
  std::vector<std::uint8_t> v(off, 0);
  v.insert(v.end(), s.begin(), s.end());
  return v;
}

// A zip whose first entry is stored under `name` with `content`.
std::string zip_entry(std::string_view name, std::string_view content) {
  std::string h = "PK\x03\x04";
  // The explicit length is needed because the fields are mostly zero bytes, at which a plain
  // literal would end.
  h += std::string("\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);  // version .. crc
  // Zip numbers are little-endian, so the lowest byte goes first: 20 as 32 bits is 14 00 00 00.
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto le16 = [&](std::uint32_t v) {
    for (int i = 0; i < 2; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  };
  // Compressed and uncompressed size are the same, since the entry is stored without compression.
  le32(static_cast<std::uint32_t>(content.size()));
  le32(static_cast<std::uint32_t>(content.size()));
  le16(static_cast<std::uint32_t>(name.size()));
  // No extra field, so the name starts at byte 30 and the content follows it directly: for
  // "mimetype" at byte 38.
  le16(0);
  h += name;
  h += content;
  return h;
}

// Builds the box that opens an MP4-like file: size, "ftyp", major brand, minor version, compatible
// brands. The size counts the whole box, 16 fixed bytes plus the compatible brands, so the default
// "isom" gives 20. This holds only for a major brand of four characters, and the total must fit
// into the one byte written for it.
std::string ftyp(std::string_view major, std::string_view compatible = "isom") {
  std::string box = std::string("\0\0\0", 3) + static_cast<char>(16 + compatible.size()) + "ftyp";
  box += major;
  box += std::string("\0\0\x02\0", 4);
  box += compatible;
  return box;
}

// Builds the EBML header that WebM and Matroska share; only the DocType tells them apart. A size
// is a single byte with the top bit set as the length marker, so it must stay below 127: "webm"
// gets 0x84, and the body of 8 + 3 + 4 = 15 bytes gets 0x8F.
std::string webm_header(std::string_view doctype) {
  // Two other elements come before the DocType (0x42 0x82), so the detection has to find it
  // further inside the header.
  std::string body =
      std::string("\x42\x86\x81\x01\x42\xF7\x81\x01", 8) + "\x42\x82" + static_cast<char>(0x80 | doctype.size());
  body += doctype;
  return std::string("\x1A\x45\xDF\xA3", 4) + static_cast<char>(0x80 | body.size()) + body;
}

TEST(ContentType, SuffixThenSignatureThenFallback) {
  const std::string png = "\x89PNG\r\n\x1A\n....";
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7F escape.
  const std::string elf =
      "\x7F"
      "ELF\x02\x01";
  const std::string html = "<!doctype html><title>x</title>";
  struct Case {
    std::string path;
    std::string body;
    std::string_view type;
  };
  // The suffix is what follows the last dot, compared without regard to case, so "x.tar.JS" counts
  // as js. In "dir.v2/file" that is "v2/file", which is unknown, and the PNG signature decides.
  // The text with a byte-order mark gets text/html although sniff alone calls such bytes
  // text/plain, so that answer does not replace the fallback.
  const std::vector<Case> cases = {
      // text kinds win even over a signature
      {"a.css", png, "text/css"},
      {"a.less", "", "text/css"},
      {"a.sass", "", "text/css"},
      {"a.styl", "", "text/css"},
      {"a.csv", "", "text/csv"},
      {"a.html", png, "text/html"},
      {"a.js", html, "text/javascript"},
      {"a.mjs", "", "text/javascript"},
      {"a.json", "", "application/json"},
      {"a.jsonld", "", "application/ld+json"},
      {"a.svg", "<svg/>", "image/svg+xml"},
      {"a.txt", html, "text/plain"},
      {"A.CSS", "", "text/css"},
      {"x.tar.JS", "", "text/javascript"},
      // other known suffixes lose to a signature, and apply without one
      {"a.ico", png, "image/png"},
      {"a.ico", "", "image/vnd.microsoft.icon"},
      {"a.mp4", "", "video/mp4"},
      {"a.bin", elf, "application/x-executable"},
      {"a.bin", "plain", "application/octet-stream"},
      {"a.rtf", "", "application/rtf"},
      // unknown suffixes
      {"a.png", png, "image/png"},
      {"a.wasm", std::string("\0asm\x01\0\0\0", 8), "application/wasm"},
      {"manifest.webmanifest", "{\"name\": \"Kewo\"}", "text/html"},
      {"a.unknown", "", "text/html"},
      {"a.unknown", "\xEF\xBB\xBFtext with a byte-order mark", "text/html"},
      {"a.sh", "#!/bin/sh\necho", "text/x-shellscript"},
      // no dot: the whole path is the suffix
      {"legal/terms", html, "text/html"},
      {"legal/terms", "just text", "text/html"},
      {"css", "", "text/css"},
      {"dir.v2/file", png, "image/png"},
      {"", html, "text/html"},
  };
  for (const auto& c : cases) {
    const auto b = bytes(c.body);
    EXPECT_EQ(content_type(c.path, b), c.type) << c.path << " / " << c.body;
  }
}

TEST(Sniff, RecognisesSignatures) {
  struct Case {
    std::vector<std::uint8_t> body;
    std::string_view type;
  };
  // Several formats share their first bytes and are told apart further in. After CA FE BA BE the
  // next number decides: 2 gives a Mach-O binary, 0x34 a Java class. RIFF files differ at byte 8,
  // a CR2 file is a TIFF with "CR" at byte 8, and the Ogg codec name is looked for at byte 28. A
  // zip is judged by the names of its entries, where the Word document is recognised by its second
  // one.
  const std::vector<Case> cases = {
      {bytes(std::string("\0asm\x01\0\0\0", 8)), "application/wasm"},
      {bytes("\x7F"
             "ELF\x02\x01\x01"),
       "application/x-executable"},
      {bytes("MZ\x90\0"), "application/vnd.microsoft.portable-executable"},
      {bytes("\xCF\xFA\xED\xFE\x07"), "application/x-mach-binary"},
      {bytes(std::string("\xCA\xFE\xBA\xBE\0\0\0\x02", 8)), "application/x-mach-binary"},
      {bytes(std::string("\xCA\xFE\xBA\xBE\0\0\0\x34", 8)), "application/java-vm"},
      {bytes(std::string("dex\n035\0", 8)), "application/vnd.android.dex"},
      {bytes("\x89PNG\r\n\x1A\n"), "image/png"},
      {bytes("\xFF\xD8\xFF\xE0"), "image/jpeg"},
      {bytes("GIF89a"), "image/gif"},
      {bytes("RIFF\x10\0\0\0WEBPVP8 "), "image/webp"},
      {bytes("BM" + std::string(20, '\0')), "image/bmp"},
      {bytes(std::string("\0\0\x01\0\x01\0", 6)), "image/vnd.microsoft.icon"},
      {bytes(std::string("II*\0\x10\0\0\0", 8)), "image/tiff"},
      {bytes(std::string("II*\0\x10\0\0\0CR\x02", 11)), "image/x-canon-cr2"},
      {bytes("8BPS\0\x01"), "image/vnd.adobe.photoshop"},
      {bytes("\xFF\x0A\xFA"), "image/jxl"},
      {bytes(ftyp("avif", "mif1")), "image/avif"},
      {bytes(ftyp("heic", "mif1")), "image/heic"},
      {bytes("MThd\0\0\0\x06"), "audio/midi"},
      {bytes("ID3\x04"), "audio/mpeg"},
      {bytes("\xFF\xFB\x90"), "audio/mpeg"},
      {bytes(ftyp("M4A ")), "audio/mp4"},
      {bytes("OggS" + std::string(24, '\0') + "OpusHead"), "audio/opus"},
      {bytes("OggS" + std::string(24, '\0') + "\x01vorbis"), "audio/ogg"},
      {bytes("OggS" + std::string(24, '\0') + "\x80theora"), "video/ogg"},
      {bytes("fLaC\0"), "audio/x-flac"},
      {bytes("RIFF\x10\0\0\0WAVEfmt "), "audio/x-wav"},
      {bytes("#!AMR\n"), "audio/amr"},
      {bytes("FORM\0\0\0\0AIFF"), "audio/aiff"},
      {bytes(ftyp("isom", "mp41")), "video/mp4"},
      {bytes(ftyp("mp42")), "video/mp4"},
      {bytes(ftyp("qt  ", "qt  ")), "video/quicktime"},
      {bytes(ftyp("3gp5", "3gp5")), "video/3gpp"},
      {bytes(webm_header("webm")), "video/webm"},
      {bytes(webm_header("matroska")), "video/x-matroska"},
      {bytes("RIFF\x10\0\0\0AVI LIST"), "video/x-msvideo"},
      {bytes("FLV\x01\x05"), "video/x-flv"},
      {bytes(std::string("\0\0\x01\xBA\x44", 5)), "video/mpeg"},
      {bytes(std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)), "video/x-ms-asf"},
      {bytes(zip_entry("mimetype", "application/epub+zip")), "application/epub+zip"},
      {bytes(zip_entry("mimetype", "application/vnd.oasis.opendocument.text")),
       "application/vnd.oasis.opendocument.text"},
      {bytes(zip_entry("[Content_Types].xml", "<x/>") + zip_entry("word/document.xml", "<w/>")),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {bytes(zip_entry("xl/workbook.xml", "")), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {bytes(zip_entry("readme.txt", "hi")), "application/zip"},
      {bytes("\x1F\x8B\x08\0"), "application/gzip"},
      {bytes("BZh91AY"), "application/x-bzip2"},
      {bytes(std::string("\xFD"
                         "7zXZ\0",
                         6)),
       "application/x-xz"},
      {bytes("7z\xBC\xAF\x27\x1C"), "application/x-7z-compressed"},
      {bytes(std::string("Rar!\x1A\x07\x01\x00", 8)), "application/vnd.rar"},
      {at_offset(257, "ustar\0"), "application/x-tar"},
      {bytes("\x28\xB5\x2F\xFD"), "application/zstd"},
      {bytes("!<arch>\ndebian-binary   "), "application/vnd.debian.binary-package"},
      {bytes("!<arch>\nlib.o/"), "application/x-archive"},
      {bytes("\xED\xAB\xEE\xDB\x03"), "application/x-rpm"},
      {bytes(std::string("SQLite format 3\0", 16)), "application/vnd.sqlite3"},
      {at_offset(0x8001, "CD001"), "application/x-iso9660-image"},
      {bytes("%PDF-1.7"), "application/pdf"},
      {bytes("%!PS-Adobe-3.0"), "application/postscript"},
      {bytes("{\\rtf1\\ansi"), "application/rtf"},
      {bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), "application/x-ole-storage"},
      {bytes("wOFF\0\x01"), "font/woff"},
      {bytes("wOF2\0\x01"), "font/woff2"},
      {bytes(std::string("\0\x01\0\0\0\x0C", 6)), "font/ttf"},
      {bytes("OTTO\0\x0A"), "font/otf"},
      {bytes("ttcf\0\x01"), "font/collection"},
      {bytes("<!DOCTYPE html>"), "text/html"},
      {bytes(" \t\r\n<!doctype HTML>"), "text/html"},
      {bytes("<html lang=en>"), "text/html"},
      {bytes("<p>hi"), "text/html"},
      {bytes("<br>"), "text/html"},
      {bytes("<!-- note -->"), "text/html"},
      {bytes("<?xml version=\"1.0\"?>"), "text/xml"},
      {bytes("  <?XML"), "text/xml"},
      {bytes("#!/bin/sh\n"), "text/x-shellscript"},
      {bytes("\xEF\xBB\xBFhello"), "text/plain"},
      {bytes("\xFF\xFEh\0"), "text/plain"},
  };
  for (const auto& c : cases) {
    // Prints at most 24 bytes, since the ISO body is over 32000 bytes long; the minimum keeps the
    // range inside shorter bodies.
    EXPECT_EQ(sniff(c.body), c.type) << std::string(c.body.begin(),
                                                    c.body.begin() + std::min<std::size_t>(c.body.size(), 24));
  }
}

TEST(Sniff, RefusesLookAlikes) {
  // Each text comes close to a signature and misses it by a little: one wrong character as in
  // GIF88a, a RIFF file of unknown kind, a DocType that is neither webm nor matroska, "ftyp" at
  // the start instead of after a size, or white space with no tag behind it.
  const std::vector<std::string> cases = {
      "",
      "hello, world",
      "<htmlx>",               // a tag needs a terminating byte
      "<p",                    // ... which must be there
      "<span>",                // not in the table
      "x<html>",               // only white space may come first
      "\x89PNG\r\n",           // cut short
      std::string("\0as", 3),  // cut short
      "GIF88a",
      std::string("RIFF\x10\0\0\0WEBM", 12),
      std::string("\x1A\x45\xDF\xA3\x84\x42\x82\x84webx", 12),
      "ftyp",
      std::string(100, ' '),
  };
  // An empty result means that no signature matched; sniff itself names no fallback type.
  for (const auto& c : cases) EXPECT_EQ(sniff(bytes(c)), "") << c;
}

}  // namespace
