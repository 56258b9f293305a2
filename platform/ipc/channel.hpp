// What the web process extension and the UI process agree on: the message
// that carries one page call and the form of its reply. Shared by both sides,
// so it includes nothing but the standard library.
//
// Both travel as one string each way ("s"; a call with raw bytes as "ay").
// A tuple of strings would be built, serialized and checked field by field
// on every call, and any container type costs a locked type lookup each time
// a value of it is made or freed, on both sides; a string made in one piece
// crosses as it is.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ipc::channel {

// The user message of one call. Its text:
//   kind digit | key length ':' key | command length ':' command |
//   origin length ':' origin | payload
// with decimal lengths, the invoke key as the page gave it, the command
// name, the calling frame's origin as the web process sees it ("null" when
// opaque), and the payload of that kind. A small call that is all UTF-8
// goes as text (type "s"); raw bytes, text that is not UTF-8 and large calls
// go as a byte string (type "ay"), so the UI's main thread never scans a
// large call to check it is text.
inline constexpr const char* kInvokeMessage = "invoke";
inline constexpr const char* kCallText = "s";
inline constexpr const char* kCallBytes = "ay";
inline constexpr std::size_t kCallTextMaxBytes = 64u << 10;
// The reply: '1' (resolved) or '0' (rejected), then the JSON text of the
// value or of the error string (type "s").
inline constexpr const char* kReplyType = "s";
// The initialization data of the extension: (name of the native entry).
inline constexpr const char* kInitType = "(s)";

enum class PayloadKind : std::uint8_t {
  None = 0,         // the page passed nothing
  Json = 1,         // UTF-8 JSON text
  Bytes = 2,        // raw bytes (ArrayBuffer or a view of one)
  Unsupported = 3,  // anything else (a Blob, FormData, an object)
};

struct Call {
  std::uint8_t kind = 0;  // a PayloadKind, unchecked
  std::string_view key;
  std::string_view command;
  std::string_view origin;
  std::string_view payload;
};

namespace detail {
inline std::size_t digits(std::size_t n) {
  std::size_t count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}
}  // namespace detail

inline std::size_t call_size(const Call& call) {
  std::size_t size = 1 + call.payload.size();
  for (std::string_view field : {call.key, call.command, call.origin}) {
    size += detail::digits(field.size()) + 1 + field.size();
  }
  return size;
}

// Writes `call` into `out`, which holds call_size(call) bytes.
inline void write_call(const Call& call, char* out) {
  *out++ = static_cast<char>('0' + call.kind % 10);
  for (std::string_view field : {call.key, call.command, call.origin}) {
    out = std::to_chars(out, out + 20, field.size()).ptr;
    *out++ = ':';
    if (!field.empty()) std::memcpy(out, field.data(), field.size());
    out += field.size();
  }
  if (!call.payload.empty()) std::memcpy(out, call.payload.data(), call.payload.size());
}

// The fields of a call's bytes, pointing into them; nothing when they are
// cut short, a length is not plain decimal or runs past their end.
inline std::optional<Call> read_call(std::string_view bytes) {
  if (bytes.empty() || bytes.front() < '0' || bytes.front() > '9') return std::nullopt;
  Call call;
  call.kind = static_cast<std::uint8_t>(bytes.front() - '0');
  bytes.remove_prefix(1);
  for (std::string_view* field : {&call.key, &call.command, &call.origin}) {
    std::size_t length = 0;
    const char* end = bytes.data() + bytes.size();
    auto [digits_end, error] = std::from_chars(bytes.data(), end, length);
    if (error != std::errc() || digits_end == bytes.data() || digits_end == end || *digits_end != ':' ||
        digits_end - bytes.data() > 10) {
      return std::nullopt;
    }
    bytes.remove_prefix(static_cast<std::size_t>(digits_end - bytes.data()) + 1);
    if (length > bytes.size()) return std::nullopt;
    *field = bytes.substr(0, length);
    bytes.remove_prefix(length);
  }
  call.payload = bytes;
  return call;
}

inline std::string reply_text(bool ok, std::string_view json) {
  std::string out;
  out.reserve(json.size() + 1);
  out.push_back(ok ? '1' : '0');
  out.append(json);
  return out;
}

struct Reply {
  bool ok = false;
  const char* json = nullptr;  // NUL-terminated, inside the reply's text
};

// `text` is NUL-terminated, as a string value always is.
inline std::optional<Reply> read_reply(const char* text) {
  if (!text || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  return Reply{text[0] == '1', text + 1};
}

}  // namespace platform::ipc::channel
