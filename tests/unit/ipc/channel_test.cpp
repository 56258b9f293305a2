// The text of a call and of a reply between the web process and the UI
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
  EXPECT_EQ(whole, "13:key12:desktop_info19:kewoapp://localhost{}");
  // Every cut inside the header loses a length or the text it counts; only
  // the payload may end anywhere.
  const std::size_t header = whole.size() - 2;
  for (std::size_t n = 0; n < header; ++n) {
    EXPECT_FALSE(channel::read_call(std::string_view(whole).substr(0, n))) << n << " bytes";
  }
  EXPECT_TRUE(channel::read_call(std::string_view(whole).substr(0, header)));

  const char* lying[] = {
      "x3:key0:4:null",                     // no kind digit
      "13:key0:100:null",                   // a length past the end
      "13:key0:18446744073709551616:null",  // one past the largest length
      "13:key0:99999999999:null",           // more digits than any call has
      "1-3:key0:4:null",                    // a sign
      "1 3:key0:4:null",                    // a space
      "13key0:4:null",                      // no colon
      "1:key0:4:null",                      // no digits
  };
  for (const char* text : lying) EXPECT_FALSE(channel::read_call(text)) << text;
}

TEST(Channel, Replies) {
  struct Case {
    const char* text;
    bool valid;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"1\"granted\"", true, true, "\"granted\""},
      {"0\"invalid invoke key\"", true, false, "\"invalid invoke key\""},
      {"1", true, true, ""},
      {"", false},
      {nullptr, false},
      {"2null", false},  // no such flag
  };
  for (const auto& c : cases) {
    const auto reply = channel::read_reply(c.text);
    ASSERT_EQ(reply.has_value(), c.valid) << (c.text ? c.text : "(null)");
    if (!reply) continue;
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_STREQ(reply->json, c.json);
  }
  const std::string written_reply = channel::reply_text(false, "\"not allowed\"");
  const auto back = channel::read_reply(written_reply.c_str());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->ok);
  EXPECT_STREQ(back->json, "\"not allowed\"");
}
