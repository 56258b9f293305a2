// Argument extraction over arbitrary payloads: it never crashes, every
// failure is the wrapped text naming the key and command and is valid
// UTF-8, and every success returns exactly the member the payload holds.
//
// Input: one mode byte, then the payload. Mode 0 is a byte body; any other
// mode parses the rest as JSON text (an unparsable text is ignored).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/text.hpp"
#include "src/commands/args.hpp"

namespace {

using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_failure(const std::string& error, std::string_view key, std::string_view command) {
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  check(error.starts_with(prefix));
  check(error.size() > prefix.size());
  check(platform::text::is_valid_utf8(error));
  // The text travels to the page as a JSON string.
  check(!json(error).dump().empty());
}

const json* member(const json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

void run(const kewo::args::Payload& payload, std::string_view key) {
  constexpr std::string_view command = "fuzz_command";
  const json* value = payload.json() ? member(*payload.json(), key) : nullptr;

  const auto t = kewo::args::text(payload, command, key);
  if (t) {
    check(value && value->is_string() && *t == value->get<std::string>());
  } else {
    check(!value || !value->is_string());
    check_failure(t.error(), key, command);
  }

  const auto f = kewo::args::flag(payload, command, key);
  if (f) {
    check(value && value->is_boolean() && *f == value->get<bool>());
  } else {
    check(!value || !value->is_boolean());
    check_failure(f.error(), key, command);
  }

  const auto c = kewo::args::count(payload, command, key);
  if (c) {
    check(value && value->is_number_integer() && !value->is_number_float());
    if (value->is_number_unsigned()) {
      check(value->get<std::uint64_t>() == *c);
    } else {
      check(value->get<std::int64_t>() == static_cast<std::int64_t>(*c));
    }
  } else {
    check_failure(c.error(), key, command);
  }

  // The combined form fails with the first failing argument's text.
  const auto all =
      kewo::args::extract(payload, command, kewo::args::Text{key}, kewo::args::Flag{key}, kewo::args::Count{key});
  check(!all);  // no value is both a string and a boolean
  check(all.error() == (t ? f.error() : t.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* keys[] = {"count", "title", "request", "", "k\xc3\xa9y"};
  if (data[0] == 0) {
    for (const char* k : keys) run(kewo::args::Payload::bytes(), k);
    return 0;
  }
  const json payload = json::parse(data + 1, data + size, nullptr, false);
  if (payload.is_discarded()) return 0;
  for (const char* k : keys) run(payload, k);
  // Also every key the payload itself has.
  if (payload.is_object()) {
    for (const auto& el : payload.items()) run(payload, el.key());
  }
  return 0;
}
