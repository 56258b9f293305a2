// Finds inline scripts the way an HTML tokenizer does, enough to hash them as
// the browser will: comments, raw-text elements, attributes with quotes, and
// the escaped states of script data ("<!--" ... "<script>" inside a script).
#include <algorithm>
#include <array>

#include "platform/core/text.hpp"
#include "tools/assetgen/assetgen.hpp"

namespace kewo::assetgen {
namespace {

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_nocase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() < at || s.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(s[at + k]) != word[k]) return false;
  return true;
}

// "<" + "/"? + name followed by white space, "/" or ">" at `at`.
bool tag_at(std::string_view s, std::size_t at, std::string_view opener, std::string_view name) {
  if (!starts_nocase(s, at, opener) || !starts_nocase(s, at + opener.size(), name)) return false;
  const std::size_t t = at + opener.size() + name.size();
  return t < s.size() && (is_ws(s[t]) || s[t] == '/' || s[t] == '>');
}

// The parser's input stream: CR LF and lone CR become LF.
std::string normalise_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Where the script's content that starts at `from` ends: the "<" of the
// "</script" that closes it, or the end of the text.
std::size_t script_end(std::string_view s, std::size_t from) {
  enum { normal, escaped, double_escaped } state = normal;
  for (std::size_t i = from; i < s.size(); ++i) {
    switch (state) {
      case normal:
        if (s.compare(i, 4, "<!--") == 0) {
          state = escaped;
          i += 1;  // the dashes may also close it at once ("<!-->")
        } else if (tag_at(s, i, "</", "script")) {
          return i;
        }
        break;
      case escaped:
        if (s.compare(i, 3, "-->") == 0) {
          state = normal;
          i += 2;
        } else if (tag_at(s, i, "</", "script")) {
          return i;
        } else if (tag_at(s, i, "<", "script")) {
          state = double_escaped;
          i += 6;
        }
        break;
      case double_escaped:
        if (s.compare(i, 3, "-->") == 0) {
          state = normal;
          i += 2;
        } else if (tag_at(s, i, "</", "script")) {
          state = escaped;
          i += 7;
        }
        break;
    }
  }
  return s.size();
}

struct Tag {
  std::string name;
  bool has_src = false;
  std::size_t end = 0;  // just past the ">" (or the end of the text)
};

// Reads a start or end tag whose name begins at `at`.
Tag read_tag(std::string_view s, std::size_t at) {
  Tag tag;
  std::size_t i = at;
  while (i < s.size() && !is_ws(s[i]) && s[i] != '/' && s[i] != '>') tag.name.push_back(lower(s[i++]));
  while (i < s.size()) {
    while (i < s.size() && (is_ws(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) break;
    if (s[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    std::string attr;
    attr.push_back(lower(s[i++]));  // may be "=": then it is part of the name
    while (i < s.size() && !is_ws(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') attr.push_back(lower(s[i++]));
    if (attr == "src") tag.has_src = true;
    while (i < s.size() && is_ws(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_ws(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const std::size_t close = s.find(s[i], i + 1);
        i = close == std::string_view::npos ? s.size() : close + 1;
      } else {
        while (i < s.size() && !is_ws(s[i]) && s[i] != '>') ++i;
      }
    }
  }
  tag.end = s.size();
  return tag;
}

constexpr std::array<std::string_view, 8> kRawText = {"style",    "xmp",      "iframe", "noembed",
                                                      "noframes", "noscript", "title",  "textarea"};

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  const std::string s = normalise_newlines(platform::text::to_valid_utf8(html));
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      ++i;
      continue;
    }
    if (s.compare(i, 4, "<!--") == 0) {
      std::size_t j = i + 4;
      if (s.compare(j, 1, ">") == 0) {
        i = j + 1;
      } else if (s.compare(j, 2, "->") == 0) {
        i = j + 2;
      } else {
        const std::size_t a = s.find("-->", j), b = s.find("--!>", j);
        const std::size_t e = std::min(a, b);
        i = e == std::string::npos ? s.size() : e + (e == a ? 3 : 4);
      }
      continue;
    }
    if (s.compare(i, 2, "<!") == 0 || s.compare(i, 2, "<?") == 0) {
      const std::size_t e = s.find('>', i);
      i = e == std::string::npos ? s.size() : e + 1;
      continue;
    }
    const bool closing = s.compare(i, 2, "</") == 0;
    const std::size_t name_at = i + (closing ? 2 : 1);
    if (name_at >= s.size() || !is_alpha(s[name_at])) {
      ++i;
      continue;
    }
    const Tag tag = read_tag(s, name_at);
    i = tag.end;
    if (closing) continue;
    if (tag.name == "script") {
      const std::size_t end = script_end(s, i);
      if (!tag.has_src) {
        std::string text;
        for (std::size_t k = i; k < end; ++k) {
          if (s[k] == '\0')
            text += "\xEF\xBF\xBD";
          else
            text.push_back(s[k]);
        }
        scripts.push_back(std::move(text));
      }
      i = end;
    } else if (tag.name == "plaintext") {
      break;
    } else if (std::find(kRawText.begin(), kRawText.end(), tag.name) != kRawText.end()) {
      std::size_t j = i;
      while (j < s.size() && !tag_at(s, j, "</", tag.name)) ++j;
      i = j;
    }
  }
  return scripts;
}

}  // namespace kewo::assetgen
