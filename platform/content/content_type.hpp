// Content types of the page server: suffix map, byte signatures, fallback.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::content {

using Bytes = std::span<const std::uint8_t>;

// The text after the last "." (the whole path when it holds none), lowered in
// the ASCII range.
std::string suffix_of(std::string_view path);

// The type a suffix maps to, or empty when it has none; `text_kind` tells
// whether the type is one of the text kinds that win over byte signatures.
struct SuffixType {
  std::string_view type;
  bool text_kind = false;
};
SuffixType suffix_type(std::string_view suffix);

// The type of the first byte signature that matches, or empty. Signatures are
// tried in order: WebAssembly, executables, images, audio, video, archives,
// documents, fonts, and last HTML, XML, shell scripts and byte-order marks.
std::string_view sniff(Bytes bytes);

// The Content-Type for a requested path (without its leading "/") whose file
// holds `bytes`: a text-kind suffix first; then the signatures (a match of
// "text/plain" does not count); then "bin" application/octet-stream, another
// known suffix its type, anything else "text/html".
std::string_view content_type(std::string_view path, Bytes bytes);

}  // namespace platform::content
