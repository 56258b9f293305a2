// Host parsing of the URL Standard: domains (UTS #46 via ICU), IPv4, IPv6
// and opaque hosts. Each parser writes the host's serialization.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::url::detail {

// Parses a host. `special` selects domain/IPv4 processing; otherwise the
// host is opaque. Appends the serialization to `out`; false on failure.
bool parse_host(std::string_view input, bool special, std::string& out);

// Domain to ASCII with beStrict false, including the empty-result and
// forbidden-domain-code-point checks. `domain` must be valid UTF-8.
bool domain_to_ascii(std::string_view domain, std::string& out);

// Whether an ASCII domain ends in a number (and so must be an IPv4 address).
bool ends_in_number(std::string_view domain);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);

using Ipv6 = std::array<std::uint16_t, 8>;
std::optional<Ipv6> parse_ipv6(std::string_view input);
// Serialization without brackets, longest zero run compressed.
void serialize_ipv6(const Ipv6& address, std::string& out);

}  // namespace platform::url::detail
