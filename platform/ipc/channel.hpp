// What the web process extension and the UI process agree on: the message
// that carries one page call and the form of its reply. Shared by both sides,
// so it includes nothing but the standard library.
#pragma once

#include <cstdint>

namespace platform::ipc::channel {

// The user message of one call, with parameters (key, command, origin, kind,
// data): the invoke key as the page gave it, the command name, the calling
// frame's origin as the web process sees it ("null" when opaque), the kind
// of payload below and its bytes.
inline constexpr const char* kInvokeMessage = "invoke";
inline constexpr const char* kInvokeType = "(sssyay)";
// The reply: (success, JSON text of the value or of the error string).
inline constexpr const char* kReplyType = "(bs)";
// The initialization data of the extension: (name of the native entry).
inline constexpr const char* kInitType = "(s)";

enum class PayloadKind : std::uint8_t {
  None = 0,         // the page passed nothing
  Json = 1,         // UTF-8 JSON text
  Bytes = 2,        // raw bytes (ArrayBuffer or a view of one)
  Unsupported = 3,  // anything else (a Blob, FormData, an object)
};

}  // namespace platform::ipc::channel
