// What the web process extension and the UI process agree on: the message
// that carries one page call and the form of its reply. Shared by both sides,
// so it includes nothing but the standard library.
//
// Both travel as one byte string ("ay") each way. A tuple of strings would
// be built, serialized and checked field by field on every call, which cost
// as much as the rest of the web process's share of a call; a byte string
// made in one piece crosses as it is.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ipc::channel {

// The user message of one call. Its bytes:
//   kind (1) | key length (4) key | command length (4) command |
//   origin length (4) origin | payload
// with the invoke key as the page gave it, the command name, the calling
// frame's origin as the web process sees it ("null" when opaque), and the
// payload of that kind. Lengths are native-endian: both ends run on one
// machine.
inline constexpr const char* kInvokeMessage = "invoke";
inline constexpr const char* kInvokeType = "ay";
// The reply: ok (1 byte, 0 or 1) | JSON text of the value or of the error
// string | NUL, so the web process hands the text on without a copy.
inline constexpr const char* kReplyType = "ay";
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

inline std::size_t call_size(const Call& call) {
  return 1 + 3 * sizeof(std::uint32_t) + call.key.size() + call.command.size() + call.origin.size() +
         call.payload.size();
}

// Writes `call` into `out`, which holds call_size(call) bytes. Every field
// but the payload is short (the page's texts), so the lengths fit.
inline void write_call(const Call& call, char* out) {
  *out++ = static_cast<char>(call.kind);
  for (std::string_view field : {call.key, call.command, call.origin}) {
    const auto length = static_cast<std::uint32_t>(field.size());
    std::memcpy(out, &length, sizeof length);
    out += sizeof length;
    if (!field.empty()) std::memcpy(out, field.data(), field.size());
    out += field.size();
  }
  if (!call.payload.empty()) std::memcpy(out, call.payload.data(), call.payload.size());
}

// The fields of a call's bytes, pointing into them; nothing when they are
// cut short or a length runs past their end.
inline std::optional<Call> read_call(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  Call call;
  call.kind = static_cast<std::uint8_t>(bytes.front());
  bytes.remove_prefix(1);
  for (std::string_view* field : {&call.key, &call.command, &call.origin}) {
    std::uint32_t length = 0;
    if (bytes.size() < sizeof length) return std::nullopt;
    std::memcpy(&length, bytes.data(), sizeof length);
    bytes.remove_prefix(sizeof length);
    if (length > bytes.size()) return std::nullopt;
    *field = bytes.substr(0, length);
    bytes.remove_prefix(length);
  }
  call.payload = bytes;
  return call;
}

inline std::string reply_bytes(bool ok, std::string_view json) {
  std::string out;
  out.reserve(json.size() + 2);
  out.push_back(ok ? '\1' : '\0');
  out.append(json);
  out.push_back('\0');
  return out;
}

struct Reply {
  bool ok = false;
  const char* json = nullptr;  // NUL-terminated, inside the reply's bytes
};

inline std::optional<Reply> read_reply(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.back() != '\0' || static_cast<unsigned char>(bytes.front()) > 1) return std::nullopt;
  return Reply{bytes.front() == '\1', bytes.data() + 1};
}

}  // namespace platform::ipc::channel
