/*
 * Picks a Content-Type from a path's suffix and the file's bytes. content_type asks the suffix
 * table first and returns at once for text kinds; otherwise sniff walks kSignatures from the top
 * and the first matching row wins. Row order is therefore part of the behaviour: a narrow format
 * must stand before a broader one that shares its prefix. The matchers keep no state and test
 * patterns with at(), which checks bounds, while le16, le32 and be32 leave that check to their
 * callers.
 */
#include "platform/content/content_type.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace platform::content {
namespace {

using namespace std::string_view_literals;

// Whether `pattern` occurs in `b` at `off`.
bool at(Bytes b, std::size_t off, std::string_view pattern) {
  // Subtracting after the first test avoids computing off + pattern.size(), which could wrap. An
  // offset past the end is simply no match.
  if (b.size() < off || b.size() - off < pattern.size()) return false;
  return std::equal(pattern.begin(), pattern.end(), b.begin() + static_cast<std::ptrdiff_t>(off),
                    [](char p, std::uint8_t c) { return static_cast<std::uint8_t>(p) == c; });
}

// These readers do no bounds check: the caller must know that off + 1, or off + 3 for the 32-bit
// ones, lies inside b. Bytes 0x34 0x12 read as 0x1234 here.
std::uint32_t le16(Bytes b, std::size_t off) { return b[off] | (b[off + 1] << 8); }
std::uint32_t le32(Bytes b, std::size_t off) { return le16(b, off) | (le16(b, off + 2) << 16); }
std::uint32_t be32(Bytes b, std::size_t off) {
  // The top byte is widened to unsigned before its shift, since a promoted int would push a byte
  // of 0x80 or more into the sign bit.
  return (std::uint32_t{b[off]} << 24) | (b[off + 1] << 16) | (b[off + 2] << 8) | b[off + 3];
}

// ISO base media files ("ftyp" box): whether the major brand or any
// compatible brand satisfies `want`.
template <class Pred>
bool ftyp_brand(Bytes b, Pred want) {
  // A match at offset 4 proves that at least 8 bytes exist, which makes reading the box size at
  // offset 0 valid.
  if (!at(b, 4, "ftyp")) return false;
  const std::size_t box = be32(b, 0);
  // Size, tag, major brand and minor version take 16 bytes, so a smaller declared box is refused.
  // Only 12 bytes need to be present to read the major brand.
  if (box < 16 || b.size() < 12) return false;
  if (want(std::string_view(reinterpret_cast<const char*>(b.data() + 8), 4))) return true;
  // The declared size may exceed the bytes at hand, so the scan stops at whichever ends first.
  const std::size_t end = std::min(box, b.size());
  // Bytes 12 to 15 hold the minor version and are skipped. A 24-byte box has two compatible
  // brands, at 16 and 20.
  for (std::size_t off = 16; off + 4 <= end; off += 4)
    if (want(std::string_view(reinterpret_cast<const char*>(b.data() + off), 4))) return true;
  return false;
}

// Unlike ftyp_brand, this ignores compatible brands, so a file that merely lists "avif" as
// compatible does not match here. A 12-byte box is enough.
bool ftyp_major(Bytes b, std::initializer_list<std::string_view> brands) {
  if (!at(b, 4, "ftyp") || be32(b, 0) < 12 || b.size() < 12) return false;
  const std::string_view major(reinterpret_cast<const char*>(b.data() + 8), 4);
  return std::find(brands.begin(), brands.end(), major) != brands.end();
}

// Matroska and WebM: the EBML header's DocType element (ID 0x4282).
bool ebml_doctype(Bytes b, std::string_view doctype) {
  if (!at(b, 0, "\x1A\x45\xDF\xA3")) return false;
  // The ID is searched for byte by byte in the first 64 bytes, without parsing the elements before
  // it. The first 0x42 0x82 pair settles the answer either way.
  const std::size_t end = std::min<std::size_t>(b.size(), 64);
  for (std::size_t i = 4; i + 2 < end; ++i) {
    if (b[i] != 0x42 || b[i + 1] != 0x82) continue;
    const std::uint8_t first = b[i + 2];
    // A zero byte has no length marker bit, and __builtin_clz is undefined for 0.
    if (first == 0) return false;
    // The position of the highest set bit gives the width of the size field. As a 32-bit value
    // 0x80 has 24 leading zeros, giving 1 byte; 0x40 has 25, giving 2; 0x01 has 31, giving 8.
    const int len = __builtin_clz(static_cast<unsigned>(first)) - 23;  // 1..8 bytes
    if (i + 2 + static_cast<std::size_t>(len) > b.size()) return false;
    // The mask strips the marker bit: 0x84 with len 1 leaves 0x84 & 0x7F = 4, the length of
    // "webm". Any further bytes follow in big-endian order.
    std::uint64_t size = first & (0xFFu >> len);
    for (int k = 1; k < len; ++k) size = (size << 8) | b[i + 2 + static_cast<std::size_t>(k)];
    // The size must match exactly, so a longer DocType that begins with the wanted text is
    // refused.
    return size == doctype.size() && at(b, i + 2 + static_cast<std::size_t>(len), doctype);
  }
  return false;
}

// Walks a zip's first local file headers and reports whether one entry name
// starts with `prefix`.
bool zip_has_entry(Bytes b, std::string_view prefix) {
  std::size_t off = 0;
  // Only the first 16 entries are looked at, which bounds the work on large archives. The walk
  // also ends at the first position without a local header signature.
  for (int n = 0; n < 16 && at(b, off, "PK\x03\x04"sv); ++n) {
    // The fixed part of a local header is 30 bytes, and the unchecked field reads below depend on
    // it being present.
    if (b.size() < off + 30) return false;
    const std::size_t name_len = le16(b, off + 26), extra_len = le16(b, off + 28);
    const std::size_t packed = le32(b, off + 18);
    // The name starts right after the fixed part. Checking name_len keeps a short name from
    // matching with the help of the extra field or data behind it.
    if (at(b, off + 30, prefix) && name_len >= prefix.size()) return true;
    if ((le16(b, off + 6) & 0x08) != 0) return false;  // sizes follow the data: cannot skip
    // Steps over header, name, extra field and packed data: a 19-byte name, no extra field and 100
    // packed bytes advance by 149. If that lands past the end, at() fails and the loop stops.
    off += 30 + name_len + extra_len + packed;
  }
  return false;
}

// Zip files whose first entry is an uncompressed "mimetype" (EPUB, OpenDocument).
bool zip_mimetype(Bytes b, std::string_view type) {
  // Compression method 0 means stored. The type text is compared in its raw form, so a compressed
  // entry cannot match.
  if (!at(b, 0, "PK\x03\x04"sv) || b.size() < 30 || le16(b, 8) != 0) return false;
  const std::size_t name_len = le16(b, 26), extra_len = le16(b, 28), packed = le32(b, 18);
  // The content starts at 30 + 8 + extra_len, hence the 38. Comparing packed with the type's
  // length keeps "application/vnd.oasis.opendocument.text-template" from passing as
  // "application/vnd.oasis.opendocument.text".
  return name_len == 8 && at(b, 30, "mimetype") && packed == type.size() && at(b, 38 + extra_len, type);
}

constexpr bool is_ws(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// The HTML and XML patterns skip leading white space and compare letters
// without case; the HTML ones need a tag-terminating byte after the pattern.
bool markup(Bytes b, std::string_view pattern, bool terminated) {
  std::size_t i = 0;
  while (i < b.size() && is_ws(b[i])) ++i;
  // i never exceeds b.size(), so the subtraction cannot wrap. The extra 1 reserves the terminating
  // byte read at the end.
  if (b.size() - i < pattern.size() + (terminated ? 1 : 0)) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    std::uint8_t c = b[i + k];
    // Only the input is raised to upper case, so patterns must be written in capitals: "<ScRipt>"
    // matches "<SCRIPT".
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 0x20);
    if (c != static_cast<std::uint8_t>(pattern[k])) return false;
  }
  if (!terminated) return true;
  const std::uint8_t t = b[i + pattern.size()];
  // A space or ">" must follow: "<a href" and "<A>" match "<A", while "<abbr>" does not.
  return t == 0x20 || t == 0x3E;
}

// One row of the signature table. match is a plain function pointer, so the lambdas stored in it
// cannot capture anything.
struct Signature {
  std::string_view type;
  bool (*match)(Bytes);
};

// clang-format off
constexpr Signature kSignatures[] = {
  // WebAssembly
  {"application/wasm", [](Bytes b) { return at(b, 0, "\0asm"sv); }},
  // executables
  {"application/x-executable", [](Bytes b) { return at(b, 0, "\x7F" "ELF"); }},
  {"application/vnd.microsoft.portable-executable", [](Bytes b) { return at(b, 0, "MZ"); }},
  {"application/x-mach-binary", [](Bytes b) {
     // These are the 32-bit and 64-bit magics, each in both byte orders.
     return at(b, 0, "\xFE\xED\xFA\xCE") || at(b, 0, "\xFE\xED\xFA\xCF") || at(b, 0, "\xCE\xFA\xED\xFE") ||
            at(b, 0, "\xCF\xFA\xED\xFE") ||
            // A universal binary counts its architectures where a class file has its version (45 and up).
            (at(b, 0, "\xCA\xFE\xBA\xBE") && b.size() >= 8 && be32(b, 4) < 45); }},
  {"application/java-vm", [](Bytes b) { return at(b, 0, "\xCA\xFE\xBA\xBE") && b.size() >= 8 && be32(b, 4) >= 45; }},
  {"application/vnd.android.dex", [](Bytes b) { return at(b, 0, "dex\n") && at(b, 7, "\0"sv); }},
  {"application/vnd.android.dey", [](Bytes b) { return at(b, 0, "dey\n") && at(b, 7, "\0"sv); }},
  {"application/x-llvm-bitcode", [](Bytes b) { return at(b, 0, "BC\xC0\xDE"); }},
  {"application/x-lua-bytecode", [](Bytes b) { return at(b, 0, "\x1BLua"); }},
  // images
  {"image/png", [](Bytes b) { return at(b, 0, "\x89PNG\r\n\x1A\n"); }},
  {"image/jpeg", [](Bytes b) { return at(b, 0, "\xFF\xD8\xFF"); }},
  {"image/gif", [](Bytes b) { return at(b, 0, "GIF87a") || at(b, 0, "GIF89a"); }},
  {"image/webp", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WEBPVP"); }},
  {"image/x-canon-cr2", [](Bytes b) { return (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv)) && at(b, 8, "CR"); }},
  {"image/x-olympus-orf", [](Bytes b) { return at(b, 0, "IIRO\x08\0"sv) || at(b, 0, "IIRS\x08\0"sv) || at(b, 0, "MMOR\0"sv); }},
  {"image/x-panasonic-rw2", [](Bytes b) { return at(b, 0, "IIU\0\x18\0\0\0"sv); }},
  {"image/tiff", [](Bytes b) { return at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv); }},
  {"image/vnd.ms-photo", [](Bytes b) { return at(b, 0, "II\xBC"); }},
  {"image/bmp", [](Bytes b) { return at(b, 0, "BM") && b.size() >= 14; }},
  {"image/vnd.microsoft.icon", [](Bytes b) { return at(b, 0, "\0\0\x01\0"sv) || at(b, 0, "\0\0\x02\0"sv); }},
  {"image/vnd.adobe.photoshop", [](Bytes b) { return at(b, 0, "8BPS"); }},
  {"image/jxl", [](Bytes b) { return at(b, 0, "\xFF\x0A") || at(b, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv); }},
  {"image/jp2", [](Bytes b) { return at(b, 0, "\0\0\0\x0CjP  \r\n\x87\n"sv); }},
  {"image/avif", [](Bytes b) { return ftyp_major(b, {"avif", "avis"}); }},
  {"image/heic", [](Bytes b) { return ftyp_major(b, {"heic", "heix", "hevc", "hevx", "heim", "heis"}); }},
  {"image/heif", [](Bytes b) { return ftyp_major(b, {"mif1", "msf1"}); }},
  {"image/vnd.djvu", [](Bytes b) { return at(b, 0, "AT&TFORM") && at(b, 12, "DJV"); }},
  {"image/x-exr", [](Bytes b) { return at(b, 0, "\x76\x2F\x31\x01"); }},
  {"image/qoi", [](Bytes b) { return at(b, 0, "qoif"); }},
  // audio
  {"audio/midi", [](Bytes b) { return at(b, 0, "MThd"); }},
  {"audio/mpeg", [](Bytes b) {
     // "ID3" marks a tag ahead of the audio; the other three are bare Layer III frame headers.
     return at(b, 0, "ID3") || at(b, 0, "\xFF\xFB") || at(b, 0, "\xFF\xF3") || at(b, 0, "\xFF\xF2"); }},
  {"audio/aac", [](Bytes b) { return at(b, 0, "\xFF\xF1") || at(b, 0, "\xFF\xF9"); }},
  {"audio/mp4", [](Bytes b) { return ftyp_major(b, {"M4A ", "M4B ", "M4P "}); }},
  {"audio/opus", [](Bytes b) { return at(b, 0, "OggS") && at(b, 28, "OpusHead"); }},
  {"audio/ogg", [](Bytes b) {
     // The first packet starts at offset 28 when the first page has one segment: 27 header bytes
     // plus one segment length. Ogg streams that no codec row recognises fall to the
     // application/ogg row further down.
     return at(b, 0, "OggS") && (at(b, 28, "\x01vorbis") || at(b, 28, "Speex   ") || at(b, 28, "\x7F" "FLAC")); }},
  {"audio/x-flac", [](Bytes b) { return at(b, 0, "fLaC"); }},
  {"audio/x-wav", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WAVE"); }},
  {"audio/amr", [](Bytes b) { return at(b, 0, "#!AMR"); }},
  {"audio/aiff", [](Bytes b) { return at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC")); }},
  {"audio/x-dsf", [](Bytes b) { return at(b, 0, "DSD "); }},
  {"audio/x-ape", [](Bytes b) { return at(b, 0, "MAC "); }},
  {"audio/x-wavpack", [](Bytes b) { return at(b, 0, "wvpk"); }},
  {"audio/x-caf", [](Bytes b) { return at(b, 0, "caff"); }},
  {"audio/basic", [](Bytes b) { return at(b, 0, ".snd"); }},
  // video
  {"video/quicktime", [](Bytes b) { return ftyp_major(b, {"qt  "}); }},
  {"video/3gpp2", [](Bytes b) { return ftyp_brand(b, [](std::string_view s) { return s.starts_with("3g2"); }); }},
  {"video/3gpp", [](Bytes b) { return ftyp_brand(b, [](std::string_view s) { return s.starts_with("3gp") || s.starts_with("3ge"); }); }},
  {"video/x-m4v", [](Bytes b) { return ftyp_major(b, {"M4V ", "M4VH", "M4VP"}); }},
  {"video/mp4", [](Bytes b) { return ftyp_brand(b, [](std::string_view) { return true; }); }},
  {"video/webm", [](Bytes b) { return ebml_doctype(b, "webm"); }},
  {"video/x-matroska", [](Bytes b) { return ebml_doctype(b, "matroska"); }},
  {"video/x-msvideo", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "AVI "); }},
  {"video/x-flv", [](Bytes b) { return at(b, 0, "FLV\x01"); }},
  {"video/mpeg", [](Bytes b) { return at(b, 0, "\0\0\x01\xBA"sv) || at(b, 0, "\0\0\x01\xB3"sv); }},
  {"video/mp2t", [](Bytes b) { return b.size() > 376 && b[0] == 0x47 && b[188] == 0x47 && b[376] == 0x47; }},
  {"video/x-ms-asf", [](Bytes b) { return at(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv); }},
  {"video/ogg", [](Bytes b) { return at(b, 0, "OggS") && at(b, 28, "\x80theora"); }},
  {"application/ogg", [](Bytes b) { return at(b, 0, "OggS"); }},
  // archives; formats built on zip come before plain zip
  {"application/epub+zip", [](Bytes b) { return zip_mimetype(b, "application/epub+zip"); }},
  {"application/vnd.oasis.opendocument.text", [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.text"); }},
  {"application/vnd.oasis.opendocument.spreadsheet", [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"); }},
  {"application/vnd.oasis.opendocument.presentation", [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.presentation"); }},
  {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", [](Bytes b) { return zip_has_entry(b, "word/"); }},
  {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", [](Bytes b) { return zip_has_entry(b, "xl/"); }},
  {"application/vnd.openxmlformats-officedocument.presentationml.presentation", [](Bytes b) { return zip_has_entry(b, "ppt/"); }},
  {"application/zip", [](Bytes b) {
     // The second signature is the end record that opens an archive without entries, the third a
     // split archive's marker. The document formats above must be tried first, as they also begin
     // with the first signature.
     return at(b, 0, "PK\x03\x04"sv) || at(b, 0, "PK\x05\x06"sv) || at(b, 0, "PK\x07\x08"sv); }},
  {"application/gzip", [](Bytes b) { return at(b, 0, "\x1F\x8B\x08"); }},
  {"application/x-bzip2", [](Bytes b) { return at(b, 0, "BZh"); }},
  {"application/x-xz", [](Bytes b) { return at(b, 0, "\xFD" "7zXZ\0"sv); }},
  {"application/x-7z-compressed", [](Bytes b) { return at(b, 0, "7z\xBC\xAF\x27\x1C"); }},
  {"application/vnd.rar", [](Bytes b) { return at(b, 0, "Rar!\x1A\x07\x00"sv) || at(b, 0, "Rar!\x1A\x07\x01\x00"sv); }},
  {"application/x-tar", [](Bytes b) { return at(b, 257, "ustar"); }},
  {"application/zstd", [](Bytes b) { return at(b, 0, "\x28\xB5\x2F\xFD"); }},
  {"application/x-lz4", [](Bytes b) { return at(b, 0, "\x04\x22\x4D\x18"); }},
  {"application/x-lzip", [](Bytes b) { return at(b, 0, "LZIP"); }},
  {"application/x-compress", [](Bytes b) { return at(b, 0, "\x1F\x9D") || at(b, 0, "\x1F\xA0"); }},
  {"application/vnd.ms-cab-compressed", [](Bytes b) { return at(b, 0, "MSCF\0\0\0\0"sv) || at(b, 0, "ISc("); }},
  {"application/vnd.debian.binary-package", [](Bytes b) { return at(b, 0, "!<arch>\ndebian-binary"); }},
  {"application/x-archive", [](Bytes b) { return at(b, 0, "!<arch>\n"); }},
  {"application/x-rpm", [](Bytes b) { return at(b, 0, "\xED\xAB\xEE\xDB"); }},
  {"application/vnd.sqlite3", [](Bytes b) { return at(b, 0, "SQLite format 3\0"sv); }},
  {"application/x-cpio", [](Bytes b) {
     // Three ASCII header forms come first, then the binary magic in both byte orders: octal
     // 070707 is 0x71C7.
     return at(b, 0, "070707") || at(b, 0, "070701") || at(b, 0, "070702") || at(b, 0, "\xC7\x71") || at(b, 0, "\x71\xC7"); }},
  {"application/x-iso9660-image", [](Bytes b) { return at(b, 0x8001, "CD001") || at(b, 0x8801, "CD001") || at(b, 0x9001, "CD001"); }},
  {"application/x-google-chrome-extension", [](Bytes b) { return at(b, 0, "Cr24"); }},
  {"application/x-shockwave-flash", [](Bytes b) { return at(b, 0, "FWS") || at(b, 0, "CWS") || at(b, 0, "ZWS"); }},
  {"application/x-ms-wim", [](Bytes b) { return at(b, 0, "MSWIM\0\0\0"sv); }},
  {"application/x-xar", [](Bytes b) { return at(b, 0, "xar!"); }},
  {"application/x-nintendo-nes-rom", [](Bytes b) { return at(b, 0, "NES\x1A"); }},
  // documents
  {"application/pdf", [](Bytes b) { return at(b, 0, "%PDF-"); }},
  {"application/postscript", [](Bytes b) { return at(b, 0, "%!PS-Adobe-") || at(b, 0, "\xC5\xD0\xD3\xC6"); }},
  {"application/rtf", [](Bytes b) { return at(b, 0, "{\\rtf"); }},
  {"application/x-ole-storage", [](Bytes b) { return at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }},
  // fonts
  {"font/woff", [](Bytes b) { return at(b, 0, "wOFF"); }},
  {"font/woff2", [](Bytes b) { return at(b, 0, "wOF2"); }},
  {"font/ttf", [](Bytes b) { return at(b, 0, "\0\x01\0\0\0"sv) || at(b, 0, "true"); }},
  {"font/otf", [](Bytes b) { return at(b, 0, "OTTO"); }},
  {"font/collection", [](Bytes b) { return at(b, 0, "ttcf"); }},
  {"application/vnd.ms-fontobject", [](Bytes b) {
     // "LP" is only two bytes, so the version field must agree as well. The size test also covers
     // the unchecked read at offset 8.
     if (b.size() < 36 || !at(b, 34, "LP")) return false;
     const std::uint32_t v = le32(b, 8);
     return v == 0x00010000 || v == 0x00020001 || v == 0x00020002; }},
  // markup and scripts
  {"text/html", [](Bytes b) {
     // The terminator rule keeps "<B" from matching "<BODY>", so both are listed. The array size
     // must equal the number of tags: a leftover empty view would match input whose first byte
     // after white space is ">".
     static constexpr std::array<std::string_view, 17> tags = {
       "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
       "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
     return std::any_of(tags.begin(), tags.end(), [&](std::string_view t) { return markup(b, t, true); }); }},
  {"text/xml", [](Bytes b) { return markup(b, "<?XML", false); }},
  {"text/x-shellscript", [](Bytes b) { return at(b, 0, "#!"); }},
  {"text/plain", [](Bytes b) { return at(b, 0, "\xFE\xFF") || at(b, 0, "\xFF\xFE") || at(b, 0, "\xEF\xBB\xBF"); }},
};
// clang-format on

struct SuffixRow {
  // Written in lower case without the dot, because it is compared exactly with what suffix_of
  // returns.
  std::string_view suffix;
  std::string_view type;
  // True makes content_type return this type without looking at the bytes; false makes it a
  // fallback for when no signature counts.
  bool text_kind;
};

// Being a text kind keeps an svg file that opens with an XML declaration from being reported as
// text/xml. Suffixes not listed, such as png, depend on the signatures.
constexpr SuffixRow kSuffixes[] = {
    {"css", "text/css", true},
    {"less", "text/css", true},
    {"sass", "text/css", true},
    {"styl", "text/css", true},
    {"csv", "text/csv", true},
    {"html", "text/html", true},
    {"ico", "image/vnd.microsoft.icon", false},
    {"js", "text/javascript", true},
    {"mjs", "text/javascript", true},
    {"json", "application/json", true},
    {"jsonld", "application/ld+json", true},
    {"mp4", "video/mp4", false},
    {"bin", "application/octet-stream", false},
    {"rtf", "application/rtf", false},
    {"svg", "image/svg+xml", true},
    {"txt", "text/plain", true},
};

}  // namespace

// The last dot of the whole path counts, even one in a directory name: "a.b/c" gives "b/c". A
// trailing dot gives an empty suffix.
std::string suffix_of(std::string_view path) {
  const auto dot = path.rfind('.');
  std::string s(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The returned type views a string literal, so it stays valid after the suffix argument is gone.
SuffixType suffix_type(std::string_view suffix) {
  for (const auto& row : kSuffixes)
    if (row.suffix == suffix) return {row.type, row.text_kind};
  return {};
}

// A file starting "II*\0" with "CR" at offset 8 is reported as Canon CR2, because that row
// precedes TIFF, which would match too.
std::string_view sniff(Bytes bytes) {
  for (const auto& sig : kSignatures)
    if (sig.match(bytes)) return sig.type;
  return {};
}

std::string_view content_type(std::string_view path, Bytes bytes) {
  const std::string suffix = suffix_of(path);
  const SuffixType by_suffix = suffix_type(suffix);
  // A file named "a.html" stays text/html even when it holds PNG bytes.
  if (by_suffix.text_kind) return by_suffix.type;
  // Signatures outrank the remaining suffixes: "clip.mp4" holding WebM data becomes video/webm. A
  // byte-order mark alone is passed over, so "data.bin" starting with one still gets
  // application/octet-stream.
  if (const std::string_view sniffed = sniff(bytes); !sniffed.empty() && sniffed != "text/plain") return sniffed;
  if (!by_suffix.type.empty()) return by_suffix.type;
  // Reached by paths such as "settings" whose suffix is unknown and whose bytes match nothing that
  // counts.
  return "text/html";
}

}  // namespace platform::content
