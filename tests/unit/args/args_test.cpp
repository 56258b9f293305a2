/*
 * Checks how command arguments are read out of a JSON payload, and the exact words of the refusal
 * when one does not fit. In the table tests a payload text is parsed, handed to a reader together
 * with a command name and a key, and the result is compared with either the row's value or its
 * error. The remaining tests build values in code, pass a bytes payload instead of JSON, or join
 * several readers in one extraction. No state is shared between tests, so their order is free.
 * Messages are compared whole, so a change of wording in the readers has to be repeated here.
 */
#include "src/commands/args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/core/text.hpp"

namespace {

using kewo::args::Payload;
using nlohmann::json;

// A payload written as the page would send it, parsed by the real reader,
// so that "3.0" and "1e3" arrive as floating point exactly as on the wire.
json page(const char* text) { return json::parse(text); }

// A row fills in one side: a value with a null error, or an empty value with an error text. The
// loop branches on value alone, so a row with an empty value must carry an error to compare with.
struct Case {
  const char* payload;                 // JSON text of the whole payload
  // Optional, because 0 is a legal count and could not double as the mark for failure.
  std::optional<std::uint64_t> value;  // expected value on success
  const char* error;                   // expected error otherwise
};

// The rows walk the edges of an unsigned 32-bit number: 4294967295 (2^32 - 1) passes and
// 4294967296 does not. An integer out of range is an "invalid value", while anything that is not
// an integer is an "invalid type", even a whole number written as 3.0. The payload
// 18446744073709551616 is 2^64, one more than a 64-bit integer holds, so the parser stores it as
// floating point and the expected message changes kind with it.
TEST(Count, TableOfPayloads) {
  // Floating point numbers are told in plain decimals, not as they were typed: 1e3 comes back as
  // 1000.0 and 1e-7 as 0.0000001. The trailing .0 keeps a whole floating point number apart from
  // an integer in the message.
  const Case cases[] = {
      {R"({"count": 4294967295})", 4294967295u, nullptr},
      {R"({"count": 0})", 0u, nullptr},
      {R"({"count": 7, "other": "ignored"})", 7u, nullptr},
      {R"({"count": 4294967296})",
       {},
       "invalid args `count` for command `set_unread`: invalid value: integer `4294967296`, expected u32"},
      {R"({"count": 18446744073709551615})",
       {},
       "invalid args `count` for command `set_unread`: invalid value: integer `18446744073709551615`, expected u32"},
      {R"({"count": -1})",
       {},
       "invalid args `count` for command `set_unread`: invalid value: integer `-1`, expected u32"},
      {R"({"count": -9223372036854775808})",
       {},
       "invalid args `count` for command `set_unread`: invalid value: integer `-9223372036854775808`, expected u32"},
      {R"({"count": 2.5})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: floating point `2.5`, expected u32"},
      {R"({"count": 3.0})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: floating point `3.0`, expected u32"},
      {R"({"count": 1e3})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: floating point `1000.0`, expected u32"},
      {R"({"count": -0.5})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: floating point `-0.5`, expected u32"},
      {R"({"count": 1e-7})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: floating point `0.0000001`, expected u32"},
      {R"({"count": 18446744073709551616})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: floating point `18446744073709551616.0`, "
       "expected u32"},
      {R"({"count": "3"})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: string \"3\", expected u32"},
      {R"({"count": null})", {}, "invalid args `count` for command `set_unread`: invalid type: null, expected u32"},
      {R"({"count": true})",
       {},
       "invalid args `count` for command `set_unread`: invalid type: boolean `true`, expected u32"},
      {R"({"count": []})", {}, "invalid args `count` for command `set_unread`: invalid type: a sequence, expected u32"},
      {R"({"count": {}})", {}, "invalid args `count` for command `set_unread`: invalid type: a map, expected u32"},
      // Missing key, a key in another case, and payloads that are no object.
      {R"({})", {}, "invalid args `count` for command `set_unread`: command set_unread missing required key count"},
      {R"({"Count": 5})",
       {},
       "invalid args `count` for command `set_unread`: command set_unread missing required key count"},
      {R"([5])", {}, "invalid args `count` for command `set_unread`: command set_unread missing required key count"},
      {R"(5)", {}, "invalid args `count` for command `set_unread`: command set_unread missing required key count"},
      {R"(null)", {}, "invalid args `count` for command `set_unread`: command set_unread missing required key count"},
      {R"("count")",
       {},
       "invalid args `count` for command `set_unread`: command set_unread missing required key count"},
  };
  for (const Case& c : cases) {
    // All rows share the assertions below, so the payload in the trace is what tells which row
    // failed.
    SCOPED_TRACE(c.payload);
    const json p = page(c.payload);
    const auto r = kewo::args::count(p, "set_unread", "count");
    if (c.value) {
      // ASSERT, not EXPECT, since the next line reads the value, which exists only on success. The
      // price is that the first row landing on the wrong side ends the test and later rows do not
      // run.
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Count, ValuesBuiltInCodeAsSignedIntegers) {
  // json(int) is stored signed, unlike parsed non-negative numbers.
  const json ok = {{"count", static_cast<std::int64_t>(42)}};
  ASSERT_EQ(kewo::args::count(ok, "set_unread", "count").value(), 42u);
  // 2^32 held as a positive signed number. A check for negative values alone would let it through,
  // and cutting it to 32 bits would give 0, so the upper limit has to hold for signed storage as
  // well.
  const json big = {{"count", static_cast<std::int64_t>(4294967296)}};
  EXPECT_EQ(kewo::args::count(big, "set_unread", "count").error(),
            "invalid args `count` for command `set_unread`: invalid value: integer `4294967296`, expected u32");
}

// An empty string is a value like any other and must not be taken for a missing key. Numbers and
// booleans are refused rather than turned into text.
TEST(Text, TableOfPayloads) {
  struct TextCase {
    const char* payload;
    // Null marks a row that must fail. The empty title still counts as success, because the loop
    // tests the pointer and not the length of the text.
    const char* value;
    const char* error;
  };
  const TextCase cases[] = {
      {R"({"title": "Hello"})", "Hello", nullptr},
      {R"({"title": ""})", "", nullptr},
      {R"({"title": "caf\u00e9 \ud83d\ude00"})", "caf\xc3\xa9 \xf0\x9f\x98\x80", nullptr},
      {R"({"title": 5})", nullptr,
       "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"},
      {R"({"title": -5})", nullptr,
       "invalid args `title` for command `notify`: invalid type: integer `-5`, expected a string"},
      {R"({"title": 2.5})", nullptr,
       "invalid args `title` for command `notify`: invalid type: floating point `2.5`, expected a string"},
      {R"({"title": null})", nullptr,
       "invalid args `title` for command `notify`: invalid type: null, expected a string"},
      {R"({"title": false})", nullptr,
       "invalid args `title` for command `notify`: invalid type: boolean `false`, expected a string"},
      {R"({"title": ["a"]})", nullptr,
       "invalid args `title` for command `notify`: invalid type: a sequence, expected a string"},
      {R"({"title": {"a": 1}})", nullptr,
       "invalid args `title` for command `notify`: invalid type: a map, expected a string"},
      {R"({"body": "x"})", nullptr,
       "invalid args `title` for command `notify`: command notify missing required key title"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.payload);
    const json p = page(c.payload);
    const auto r = kewo::args::text(p, "notify", "title");
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Nothing is coerced to a boolean: 1, 0.0, "true" and null are all type errors. The payload [true]
// is an array without keys, so it is reported as a missing key and not as a wrong type.
TEST(Flag, TableOfPayloads) {
  struct FlagCase {
    const char* payload;
    std::optional<bool> value;
    const char* error;
  };
  const FlagCase cases[] = {
      {R"({"request": true})", true, nullptr},
      {R"({"request": false})", false, nullptr},
      {R"({"request": 1})",
       {},
       "invalid args `request` for command `notify_permission`: invalid type: integer `1`, expected a boolean"},
      {R"({"request": "true"})",
       {},
       "invalid args `request` for command `notify_permission`: invalid type: string \"true\", expected a boolean"},
      {R"({"request": null})",
       {},
       "invalid args `request` for command `notify_permission`: invalid type: null, expected a boolean"},
      {R"({"request": 0.0})",
       {},
       "invalid args `request` for command `notify_permission`: invalid type: floating point `0.0`, expected a "
       "boolean"},
      {R"({"request": []})",
       {},
       "invalid args `request` for command `notify_permission`: invalid type: a sequence, expected a boolean"},
      {R"({"request": {}})",
       {},
       "invalid args `request` for command `notify_permission`: invalid type: a map, expected a boolean"},
      {R"([true])",
       {},
       "invalid args `request` for command `notify_permission`: command notify_permission missing required key "
       "request"},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.payload);
    const json p = page(c.payload);
    const auto r = kewo::args::flag(p, "notify_permission", "request");
    // Asks whether the row holds an expected value, not whether that value is true. The row
    // expecting false therefore takes this branch too, and the comparison below looks at the
    // boolean itself.
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A bytes payload has no keys to look up, so it gets a message of its own instead of "missing
// required key". Each reader is called directly here, because a fault in one of them would not
// show in the others.
TEST(BytesPayload, EveryKindRefusesIt) {
  const Payload bytes = Payload::bytes();
  EXPECT_EQ(kewo::args::text(bytes, "keychain_set", "key").error(),
            "invalid args `key` for command `keychain_set`: command keychain_set expected a value for key key but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(kewo::args::flag(bytes, "autostart_set", "enabled").error(),
            "invalid args `enabled` for command `autostart_set`: command autostart_set expected a value for key "
            "enabled but the IPC call used a bytes payload");
  EXPECT_EQ(kewo::args::count(bytes, "set_unread", "count").error(),
            "invalid args `count` for command `set_unread`: command set_unread expected a value for key count but "
            "the IPC call used a bytes payload");
}

TEST(Describe, StringsAreQuotedAndEscapedAsValidText) {
  struct DescribeCase {
    // Held as JSON and not as text to parse, since infinity and ill-formed UTF-8 cannot come out
    // of the parser.
    json value;
    const char* text;
  };
  const DescribeCase cases[] = {
      {json("3"), "string \"3\""},
      {json("say \"hi\"\\"), "string \"say \\\"hi\\\"\\\\\""},
      {json("a\nb\tc\rd"), "string \"a\\nb\\tc\\rd\""},
      {json(std::string("nul\0x", 5)), "string \"nul\\0x\""},
      {json("\x01\x1f\x7f"), "string \"\\u{1}\\u{1f}\\u{7f}\""},
      {json("caf\xc3\xa9"), "string \"caf\xc3\xa9\""},
      // Made in code, not parsed: ill-formed bytes must not reach the reply.
      {json("bad\xff"), "string \"bad\xef\xbf\xbd\""},
      {json(std::numeric_limits<double>::infinity()), "floating point `inf`"},
      {json(-0.0), "floating point `-0.0`"},
      {json(1e21), "floating point `1000000000000000000000.0`"},
  };
  for (const DescribeCase& c : cases) {
    // The expected text names the row, as the JSON library throws by default when asked to dump a
    // string with ill-formed bytes.
    SCOPED_TRACE(c.text);
    const std::string d = kewo::args::describe(c.value);
    EXPECT_EQ(d, c.text);
    // Checked apart from the comparison, so that a slip in a row's expected bytes cannot make
    // ill-formed output pass.
    EXPECT_TRUE(platform::text::is_valid_utf8(d));
  }
}

// The readers run in the order they are passed, and their values land in the tuple at the same
// positions. A failure yields the error of the first reader that refuses, in the same words as
// when that reader is called alone.
TEST(Extract, TakesArgumentsInOrderAndStopsAtTheFirstFailure) {
  using kewo::args::Count;
  using kewo::args::Flag;
  using kewo::args::Text;
  struct ExtractCase {
    const char* payload;
    const char* error;  // null: extraction succeeds
  };
  const ExtractCase cases[] = {
      {R"({"title": "T", "body": "B"})", nullptr},
      {R"({"body": "B"})", "invalid args `title` for command `notify`: command notify missing required key title"},
      {R"({"title": "T"})", "invalid args `body` for command `notify`: command notify missing required key body"},
      // The first argument's fault is told even when the second is missing.
      {R"({"title": 1})", "invalid args `title` for command `notify`: invalid type: integer `1`, expected a string"},
      {R"({"title": "T", "body": null})",
       "invalid args `body` for command `notify`: invalid type: null, expected a string"},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.payload);
    const json p = page(c.payload);
    const auto r = kewo::args::extract(p, "notify", Text{"title"}, Text{"body"});
    // Rows that succeed bring no expected values of their own: the tuple is compared with T and B
    // below, so a further such row must use that title and body.
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(std::get<0>(*r), "T");
      EXPECT_EQ(std::get<1>(*r), "B");
    }
  }

  // Three different readers in one call: the tuple's types follow from the readers, here string,
  // boolean and 32-bit count.
  const json mixed = page(R"({"open": "Open", "on": true, "n": 9})");
  const auto r = kewo::args::extract(mixed, "mixed", Text{"open"}, Flag{"on"}, Count{"n"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, std::make_tuple(std::string("Open"), true, std::uint32_t{9}));

  // Neither label can be read from bytes, yet the error names open alone, because extraction stops
  // there before it reaches quit.
  const auto bytes = kewo::args::extract(Payload::bytes(), "set_tray_labels", Text{"open"}, Text{"quit"});
  EXPECT_EQ(bytes.error(),
            "invalid args `open` for command `set_tray_labels`: command set_tray_labels expected a value for key open "
            "but the IPC call used a bytes payload");
}

}  // namespace
