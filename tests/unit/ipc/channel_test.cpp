// The bytes of a call and of a reply between the web process and the UI
// process: what one side writes the other reads back, and cut or lying
// bytes are refused rather than read past their end.
#include "platform/ipc/channel.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace channel = platform::ipc::channel;

namespace {

std::string written(const channel::Call& call) {
  std::string out(channel::call_size(call), '\x7f');
  channel::write_call(call, out.data());
  return out;
}

}  // namespace

TEST(Channel, CallsReadBackAsWritten) {
  using namespace std::string_view_literals;
  const channel::Call cases[] = {
      {1, "k3y", "notify_permission", "kewoapp://localhost", R"({"request":true})"},
      {0, "", "", "null", ""},
      // Bytes payloads carry NULs and anything else.
      {2, "key", "keychain_set", "https://kewo.example", "\0\xff\0abc"sv},
      // A kind the UI refuses still travels as it came.
      {3, "key", "cmd", "null", ""},
  };
  for (const auto& call : cases) {
    const std::string bytes = written(call);
    const auto read = channel::read_call(bytes);
    ASSERT_TRUE(read) << call.command;
    EXPECT_EQ(read->kind, call.kind);
    EXPECT_EQ(read->key, call.key);
    EXPECT_EQ(read->command, call.command);
    EXPECT_EQ(read->origin, call.origin);
    EXPECT_EQ(read->payload, call.payload);
  }
}

TEST(Channel, CutOrLyingCallsAreRefused) {
  const std::string whole = written({1, "key", "desktop_info", "kewoapp://localhost", "{}"});
  // Every cut inside the header loses a length or the text it counts; only
  // the payload may end anywhere.
  const std::size_t header = whole.size() - 2;
  for (std::size_t n = 0; n < header; ++n) {
    EXPECT_FALSE(channel::read_call(std::string_view(whole).substr(0, n))) << n << " bytes";
  }
  EXPECT_TRUE(channel::read_call(std::string_view(whole).substr(0, header)));

  // A length past the end, and the largest one, which must not wrap.
  for (std::uint32_t length : {100u, 0xffffffffu}) {
    std::string lying = whole;
    std::memcpy(lying.data() + 1, &length, sizeof length);
    EXPECT_FALSE(channel::read_call(lying)) << length;
  }
}

TEST(Channel, Replies) {
  struct Case {
    std::string_view bytes;
    bool valid;
    bool ok;
    const char* json;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"\1\"granted\"\0"sv, true, true, "\"granted\""},
      {"\0\"invalid invoke key\"\0"sv, true, false, "\"invalid invoke key\""},
      {"\1\0"sv, true, true, ""},
      {""sv, false},
      {"\1"sv, false},
      {"\1null"sv, false},        // no terminating NUL
      {"\2null\0"sv, false},      // no such flag
  };
  for (const auto& c : cases) {
    const auto reply = channel::read_reply(c.bytes);
    ASSERT_EQ(reply.has_value(), c.valid) << c.bytes.size();
    if (!reply) continue;
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_STREQ(reply->json, c.json);
  }
  const std::string written_reply = channel::reply_bytes(false, "\"not allowed\"");
  const auto back = channel::read_reply(written_reply);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->ok);
  EXPECT_STREQ(back->json, "\"not allowed\"");
}
