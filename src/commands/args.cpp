/*
 * Turns members of a command's payload into typed values, or into the error text the page gets.
 * The functions text, flag and count share one path: member() finds the key, the JSON kind is
 * checked, and a failure at either step goes through wrap(). For a value of the wrong kind,
 * describe() words what was found. Kinds are not converted into each other, so the string "3" is
 * refused where a number is wanted.
 */
#include "src/commands/args.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/core/text.hpp"

namespace kewo::args {
namespace {

using nlohmann::json;

// A string's text as a quoted literal: quotes, backslashes and control
// characters escaped, ill-formed UTF-8 replaced, so the reason stays valid
// text whatever the page sent.
std::string quote_text(std::string_view raw) {
  const std::string s = platform::text::to_valid_utf8(raw);
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    // decode_one moves pos past the character it returns, so the bytes from start to pos are that
    // character and can be copied unchanged in the default case.
    const char32_t cp = platform::text::decode_one(s, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (cp >= 0x10) out.push_back(hex[cp >> 4]);
          out.push_back(hex[cp & 0xF]);
          out.push_back('}');
        } else {
          out.append(s, start, pos - start);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Shortest round-trip digits without an exponent, always with a decimal
// point: 2.5, 3.0, 1000.0.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[512];
  // Fixed notation can be long: the largest double has 309 digits before the point, which still
  // fits in 512 bytes. 1e21 comes out as a 1 and 21 zeros, then gains its .0 below.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ec == std::errc() ? r.ptr : buf);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// The member `key`, or the failure reason (bytes payload, missing key).
platform::Result<const json*> member(const Payload& payload, std::string_view command, std::string_view key) {
  const json* value = payload.json();
  if (!value) {
    return platform::fail("command " + std::string(command) + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
  }
  // A payload that is not an object, such as null or an array, falls through to the missing-key
  // reason. A found member is returned as a pointer into the payload's own JSON, not as a copy.
  if (value->is_object()) {
    if (const auto it = value->find(key); it != value->end()) return &*it;
  }
  return platform::fail("command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Unsigned and signed integers are read separately so that 18446744073709551615 prints as
    // itself and not as -1.
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string:
      return "string " + quote_text(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    case json::value_t::binary:
      return "bytes";
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string wrap(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out;
  out.reserve(40 + key.size() + command.size() + reason.size());
  out.append("invalid args `").append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

// A key present with the value null does not count as missing: it passes member() and fails the
// kind check with "invalid type: null, expected a string".
platform::Result<std::string> text(const Payload& payload, std::string_view command, std::string_view key) {
  auto m = member(payload, command, key);
  if (!m) return platform::fail(wrap(key, command, m.error()));
  const json& v = **m;
  if (!v.is_string()) return platform::fail(wrap(key, command, invalid_type(v, "a string")));
  return v.get<std::string>();
}

platform::Result<bool> flag(const Payload& payload, std::string_view command, std::string_view key) {
  auto m = member(payload, command, key);
  if (!m) return platform::fail(wrap(key, command, m.error()));
  const json& v = **m;
  if (!v.is_boolean()) return platform::fail(wrap(key, command, invalid_type(v, "a boolean")));
  return v.get<bool>();
}

// Range and kind failures read differently: -1 and 4294967296 are integers and give "invalid
// value", while 2.5 or a string gives "invalid type". Both integer kinds are accepted because the
// JSON library stores parsed non-negative numbers as unsigned, but a value built in code from a
// signed integer stays signed.
platform::Result<std::uint32_t> count(const Payload& payload, std::string_view command, std::string_view key) {
  auto m = member(payload, command, key);
  if (!m) return platform::fail(wrap(key, command, m.error()));
  const json& v = **m;
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= max) return static_cast<std::uint32_t>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint32_t>(n);
  } else {
    return platform::fail(wrap(key, command, invalid_type(v, "u32")));
  }
  return platform::fail(wrap(key, command, "invalid value: " + describe(v) + ", expected u32"));
}

}  // namespace kewo::args
