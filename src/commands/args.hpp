// Argument extraction for the shell's commands: each argument is looked up
// by its exact key in the payload object and checked for its kind. Every
// failure is the text the page receives:
//   invalid args `<key>` for command `<command>`: <reason>
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"

namespace kewo::args {

// What a call carries, as extraction sees it: a JSON value (borrowed, it
// must outlive the view), or a raw byte body, whose content never matters.
class Payload {
 public:
  Payload(const nlohmann::json& value) : json_(&value) {}  // NOLINT: implicit on purpose
  static Payload bytes() { return Payload(); }
  // Null for a byte body.
  const nlohmann::json* json() const { return json_; }

 private:
  Payload() = default;
  const nlohmann::json* json_ = nullptr;
};

// A JSON string.
platform::Result<std::string> text(const Payload& payload, std::string_view command, std::string_view key);
// `true` or `false`.
platform::Result<bool> flag(const Payload& payload, std::string_view command, std::string_view key);
// A JSON integer from 0 to 4294967295; a number written with a fraction or
// an exponent is floating point and refused even when its value is whole.
platform::Result<std::uint32_t> count(const Payload& payload, std::string_view command, std::string_view key);

// The found value as the reasons tell it: null, boolean `true`,
// integer `5`, floating point `2.5`, string "3", a sequence, a map.
std::string describe(const nlohmann::json& value);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string wrap(std::string_view key, std::string_view command, std::string_view reason);

// Argument specs for extract().
struct Text {
  using value_type = std::string;
  std::string_view key;
  platform::Result<value_type> operator()(const Payload& p, std::string_view command) const {
    return text(p, command, key);
  }
};
struct Flag {
  using value_type = bool;
  std::string_view key;
  platform::Result<value_type> operator()(const Payload& p, std::string_view command) const {
    return flag(p, command, key);
  }
};
struct Count {
  using value_type = std::uint32_t;
  std::string_view key;
  platform::Result<value_type> operator()(const Payload& p, std::string_view command) const {
    return count(p, command, key);
  }
};

// Takes the arguments in order and stops at the first failure:
//   auto a = extract(payload, "notify", Text{"title"}, Text{"body"});
//   if (!a) return respond_error(a.error());
//   auto& [title, body] = *a;
template <class First, class... Rest>
platform::Result<std::tuple<typename First::value_type, typename Rest::value_type...>> extract(const Payload& payload,
                                                                                               std::string_view command,
                                                                                               const First& first,
                                                                                               const Rest&... rest) {
  auto head = first(payload, command);
  if (!head) return platform::fail(std::move(head).error());
  if constexpr (sizeof...(Rest) == 0) {
    return std::tuple<typename First::value_type>(std::move(*head));
  } else {
    auto tail = extract(payload, command, rest...);
    if (!tail) return platform::fail(std::move(tail).error());
    return std::tuple_cat(std::tuple<typename First::value_type>(std::move(*head)), std::move(*tail));
  }
}

}  // namespace kewo::args
