/*
 * Parses URL text with a state machine and gives access to the parts of the result. Parser::run()
 * cleans the input, then its states fill a per-thread Record, taking missing parts from the base
 * URL. Parser::serialize() joins the fields into one href and notes where the components begin and
 * end, so the component accessors of Url cut views out of that string instead of storing copies. A
 * failure in any state ends the run at once, and parse() reports it as nullopt, as it does a
 * thrown exception.
 */
#include "platform/url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/core/text.hpp"
#include "platform/url/encode.hpp"
#include "platform/url/host.hpp"

namespace platform::url {
namespace {

using namespace detail;

enum class Kind : std::uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// Compares exactly, so the scheme must already be in lower case; run() lowers it before calling.
Kind classify(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return Kind::Ws;
      break;
    case 3:
      if (s == "wss") return Kind::Wss;
      if (s == "ftp") return Kind::Ftp;
      break;
    case 4:
      if (s == "http") return Kind::Http;
      if (s == "file") return Kind::File;
      break;
    case 5:
      if (s == "https") return Kind::Https;
      break;
    default:
      break;
  }
  return Kind::Other;
}

int default_port(Kind k) {
  switch (k) {
    case Kind::Http:
    case Kind::Ws:
      return 80;
    case Kind::Https:
    case Kind::Wss:
      return 443;
    case Kind::Ftp:
      return 21;
    default:
      // No default port. This is also how Record::port says "none", and a parsed port is never
      // negative, so it never matches.
      return -1;
  }
}

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

// What follows the letter matters: "C:/x" and "C|?q" start with a drive letter, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only s is lowered; lower_text has to be in lower case already.
bool ieq(std::string_view s, std::string_view lower_text) {
  if (s.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (lower(s[i]) != lower_text[i]) return false;
  }
  return true;
}

// The dot tests see segments after percent-encoding. kPath does not contain "%", so a "%2e" in the
// input arrives here unchanged.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }

bool is_double_dot(std::string_view s) { return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e"); }

// A path's first segment is a normalized drive letter ("/C:" or "/C:/...").
bool path_starts_with_normalized_drive(std::string_view path) {
  return path.size() >= 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

constexpr std::size_t kKeepCapacity = 64 * 1024;

// The URL record while it is being built. One per thread, reused so that a
// parse allocates only the href it returns.
struct Record {
  std::string scheme;
  Kind kind = Kind::Other;
  std::string username, password;
  bool has_host = false;
  std::string host;
  int port = -1;
  // Segments each written as "/" + segment; an opaque path as it is.
  std::string path;
  bool opaque = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
  std::string input;  // the cleaned input when it had to be rewritten

  void reset() {
    // Scratch kept after one huge URL would stay with the thread for good.
    for (std::string* s : {&username, &password, &host, &path, &query, &fragment, &input}) {
      if (s->capacity() > kKeepCapacity) std::string().swap(*s);
    }
    scheme.clear();
    kind = Kind::Other;
    username.clear();
    password.clear();
    has_host = false;
    host.clear();
    port = -1;
    path.clear();
    opaque = false;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }

  bool special() const { return kind != Kind::Other; }

  void shorten_path() {
    // A file path that is just a drive, such as "/C:", is never shortened, so ".." cannot climb
    // above the drive.
    if (kind == Kind::File && path.size() == 3 && path_starts_with_normalized_drive(path)) return;
    // Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. An empty
    // path stays empty.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  void copy_authority(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    has_host = base.has_host();
    host.assign(base.host());
    port = base.port() ? *base.port() : -1;
  }

  void copy_query(const Url& base) {
    const auto q = base.query();
    has_query = q.has_value();
    query.assign(q ? *q : std::string_view());
  }
};

// Leading and trailing C0 controls and spaces go, then tabs and newlines;
// ill-formed UTF-8 becomes U+FFFD first, so that removing a tab never joins
// two halves of a broken sequence.
std::string_view clean_input(std::string_view in, std::string& scratch) {
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  in = in.substr(b, e - b);
  bool tabs = false, non_ascii = false;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r')
      tabs = true;
    else if (c >= 0x80)
      non_ascii = true;
  }
  // The usual case needs no copy. The result is then a view of the caller's text, otherwise of
  // scratch, so neither may change while it is in use.
  if (!tabs && (!non_ascii || text::is_valid_utf8(in))) return in;
  std::string valid = non_ascii ? text::to_valid_utf8(in) : std::string(in);
  scratch.clear();
  for (char c : valid) {
    if (c != '\t' && c != '\n' && c != '\r') scratch.push_back(c);
  }
  return scratch;
}

enum class State : std::uint8_t {
  SchemeStart,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Lies outside the byte range 0 to 255, so the end of input never matches a character test.
constexpr int kEof = -1;

}  // namespace

// run() hands the Record to serialize() only after the input is used up, so a URL that fails in
// some state never gets as far as a Url.
class Parser {
 public:
  static std::optional<Url> run(std::string_view input, const Url* base);

 private:
  static std::optional<Url> serialize(const Record& r);
};

std::optional<Url> Parser::run(std::string_view raw, const Url* base) {
  thread_local Record r;
  // Done at the start because a run that failed or threw leaves its half-filled fields behind for
  // the next one on this thread.
  r.reset();
  // From here on the text is valid UTF-8, as append_encoded() requires. The states split it only
  // at ASCII characters, so each piece stays valid.
  const std::string_view in = clean_input(raw, r.input);
  // Positions are signed because a state may step back to -1 before the loop moves on to 0.
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  auto view = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return in.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  // The standard's "is c a terminator of the authority / host / port".
  auto ends_authority = [&](int c) {
    return c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && r.special());
  };

  State state = State::SchemeStart;
  std::ptrdiff_t p = 0;
  // After each turn p moves forward by one, so a state leaves p on the last character it used. To
  // let the next state see the same character, it steps back first. The loop ends once a state
  // leaves p at or past n; a state that steps back at the end of input thus gives the next one a
  // turn with kEof.
  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart: {
        std::ptrdiff_t q = p;
        if (is_alpha(c)) {
          while (q < n && is_scheme_char(at(q))) ++q;
        }
        // Without a letter first and a ":" after the scheme characters there is no scheme, and the
        // text is read again from its start as a relative reference.
        if (q == p || at(q) != ':') {
          state = State::NoScheme;
          p = -1;
          break;
        }
        r.scheme.assign(view(p, q));
        for (char& ch : r.scheme) ch = lower(ch);
        r.kind = classify(r.scheme);
        p = q;  // at ':'
        if (r.kind == Kind::File) {
          state = State::File;
        } else if (r.special() && base != nullptr && base->scheme() == r.scheme) {
          state = State::SpecialRelativeOrAuthority;
        } else if (r.special()) {
          state = State::SpecialAuthoritySlashes;
        } else if (at(p + 1) == '/') {
          state = State::PathOrAuthority;
          ++p;
        } else {
          r.opaque = true;
          state = State::OpaquePath;
        }
        break;
      }

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so it accepts only a
        // fragment; even empty input fails.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return std::nullopt;
        r.scheme.assign(base->scheme());
        r.kind = classify(r.scheme);
        if (base->has_opaque_path()) {
          r.path.assign(base->pathname());
          r.opaque = true;
          r.copy_query(*base);
          r.has_fragment = true;
          state = State::Fragment;
        } else {
          state = r.kind == Kind::File ? State::File : State::Relative;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        if (c == '/' || (c == '\\' && r.special())) {
          state = State::RelativeSlash;
        } else {
          // Relative and RelativeSlash are entered only when a base was given, so base is not null
          // here. Empty input keeps the base's path and query but not its fragment.
          r.copy_authority(*base);
          r.path.assign(base->pathname());
          r.copy_query(*base);
          if (c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (c == '#') {
            r.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            // Anything else is a path: the base's query goes and its last segment makes room for
            // the new one.
            r.has_query = false;
            r.query.clear();
            r.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (r.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          r.copy_authority(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/')
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority: {
        std::ptrdiff_t end = p;
        while (!ends_authority(at(end))) ++end;
        std::ptrdiff_t last_at = -1;
        for (std::ptrdiff_t i = p; i < end; ++i) {
          if (in[static_cast<std::size_t>(i)] == '@') last_at = i;
        }
        std::ptrdiff_t host_start = p;
        if (last_at >= 0) {
          if (last_at + 1 == end) return std::nullopt;  // credentials but no host
          // Every "@" but the last belongs to the credentials; the first ":"
          // splits user name from password.
          const std::string_view info = view(p, last_at);
          // For "a@b:c@h" info is "a@b:c", giving the user name "a%40b" and the password "c".
          // Without a colon substr() gets npos and takes everything as the user name.
          const std::size_t colon = info.find(':');
          append_encoded(r.username, info.substr(0, colon), kUserinfo);
          if (colon != std::string_view::npos) append_encoded(r.password, info.substr(colon + 1), kUserinfo);
          host_start = last_at + 1;
        }
        state = State::Host;
        // One before the host, since the loop adds one. Host then reads that part again without
        // the credentials.
        p = host_start - 1;
        break;
      }

      case State::Host: {
        std::ptrdiff_t q = p;
        bool brackets = false;
        for (;; ++q) {
          const int ch = at(q);
          // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
          // starts a port. The other terminators end the host even inside brackets.
          if ((ch == ':' && !brackets) || ends_authority(ch)) break;
          if (ch == '[')
            brackets = true;
          else if (ch == ']')
            brackets = false;
        }
        const std::string_view buffer = view(p, q);
        if (at(q) == ':') {
          if (buffer.empty()) return std::nullopt;
          if (!parse_host(buffer, r.special(), r.host)) return std::nullopt;
          r.has_host = true;
          state = State::Port;
          p = q;
        } else {
          if (r.special() && buffer.empty()) return std::nullopt;
          if (!parse_host(buffer, r.special(), r.host)) return std::nullopt;
          r.has_host = true;
          state = State::PathStart;
          p = q - 1;
        }
        break;
      }

      case State::Port: {
        std::ptrdiff_t q = p;
        std::uint32_t value = 0;
        while (is_digit(at(q))) {
          value = value * 10 + static_cast<std::uint32_t>(at(q) - '0');
          // Checked after each digit, so value never exceeds 655359 and cannot overflow, however
          // many digits follow.
          if (value > 65535) return std::nullopt;
          ++q;
        }
        if (!ends_authority(at(q))) return std::nullopt;
        if (q > p) r.port = static_cast<int>(value) == default_port(r.kind) ? -1 : static_cast<int>(value);
        state = State::PathStart;
        p = q - 1;
        break;
      }

      case State::File:
        r.scheme = "file";
        r.kind = Kind::File;
        r.has_host = true;
        r.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          r.has_host = base->has_host();
          r.host.assign(base->host());
          r.path.assign(base->pathname());
          r.copy_query(*base);
          if (c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (c == '#') {
            r.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            if (!starts_with_drive_letter(view(p, n)))
              r.shorten_path();
            else
              r.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            r.has_host = base->has_host();
            r.host.assign(base->host());
            const std::string_view base_path = base->pathname();
            if (!starts_with_drive_letter(view(p, n)) && path_starts_with_normalized_drive(base_path)) {
              r.path.assign(base_path.substr(0, 3));
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost: {
        std::ptrdiff_t q = p;
        for (;; ++q) {
          const int ch = at(q);
          if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
        }
        const std::string_view buffer = view(p, q);
        if (is_drive_letter(buffer)) {
          // "file://C:/x": the drive letter is the first path segment.
          state = State::Path;
          // p has not moved past the letter, so Path reads it again as a segment. The empty host
          // set in File stays.
          --p;
        } else if (buffer.empty()) {
          r.has_host = true;
          r.host.clear();
          state = State::PathStart;
          p = q - 1;
        } else {
          r.host.clear();
          if (!parse_host(buffer, true, r.host)) return std::nullopt;
          // Compared after parse_host(), which lowers the case, so "LOCALHOST" becomes the empty
          // host too.
          if (r.host == "localhost") r.host.clear();
          r.has_host = true;
          state = State::PathStart;
          p = q - 1;
        }
        break;
      }

      case State::PathStart:
        if (r.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          r.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        // One segment per turn: encode up to the next delimiter, then apply
        // the dot-segment and drive-letter rules to it.
        for (;;) {
          std::ptrdiff_t q = p;
          for (;; ++q) {
            const int ch = at(q);
            if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && r.special())) break;
          }
          const int term = at(q);
          const bool slash = term == '/' || (term == '\\' && r.special());
          const std::size_t seg = r.path.size();
          // The segment is written first and judged afterwards; seg is the length to return to if
          // it turns out to be a dot segment.
          r.path.push_back('/');
          append_encoded(r.path, view(p, q), kPath);
          const std::string_view s = std::string_view(r.path).substr(seg + 1);
          if (is_double_dot(s)) {
            r.path.resize(seg);
            r.shorten_path();
            // Path segments carry their slash in front, so a dot segment at the end leaves an
            // empty last one: "/a/.." gives "/" and "/a/b/.." gives "/a/". When a slash follows,
            // the next turn writes it.
            if (!slash) r.path.push_back('/');
          } else if (is_single_dot(s)) {
            r.path.resize(seg);
            if (!slash) r.path.push_back('/');
          } else if (r.kind == Kind::File && seg == 0 && is_drive_letter(s)) {
            // Index 0 is the slash and index 1 the letter, so this turns "/C|" into "/C:". Only
            // the first segment of a file path qualifies.
            r.path[2] = ':';
          }
          if (slash) {
            // May equal n. The next turn then adds an empty segment, which keeps the final slash
            // of "/a/".
            p = q + 1;
            continue;
          }
          if (term == '?') {
            r.has_query = true;
            state = State::Query;
            p = q;
          } else if (term == '#') {
            r.has_fragment = true;
            state = State::Fragment;
            p = q;
          } else {
            p = n;
          }
          break;
        }
        break;
      }

      case State::OpaquePath: {
        std::ptrdiff_t q = p;
        while (q < n && in[static_cast<std::size_t>(q)] != '?' && in[static_cast<std::size_t>(q)] != '#') ++q;
        append_encoded(r.path, view(p, q), kC0Control);
        // kC0Control leaves spaces as they are, so they can still be found and removed here. At
        // the end of the input clean_input() has already trimmed them.
        if (q < n) {
          // Spaces that end an opaque path before a query or fragment go.
          while (!r.path.empty() && r.path.back() == ' ') r.path.pop_back();
          if (in[static_cast<std::size_t>(q)] == '?') {
            r.has_query = true;
            state = State::Query;
          } else {
            r.has_fragment = true;
            state = State::Fragment;
          }
          p = q;
        } else {
          p = n;
        }
        break;
      }

      case State::Query: {
        std::ptrdiff_t q = p;
        while (q < n && in[static_cast<std::size_t>(q)] != '#') ++q;
        // For special schemes the set also contains the apostrophe, so "'" becomes "%27" there and
        // stays as it is elsewhere.
        append_encoded(r.query, view(p, q), r.special() ? kSpecialQuery : kQuery);
        if (q < n) {
          r.has_fragment = true;
          state = State::Fragment;
          p = q;
        } else {
          p = n;
        }
        break;
      }

      case State::Fragment:
        if (p < n) append_encoded(r.fragment, view(p, n), kFragment);
        p = n;
        break;
    }
    if (p >= n) break;
    ++p;
  }
  return serialize(r);
}

std::optional<Url> Parser::serialize(const Record& r) {
  Url u;
  std::string& h = u.href_;
  const bool credentials = !r.username.empty() || !r.password.empty();
  // An upper bound with room for "://", ":" and "@", a port of up to ":65535", "/.", "?" and "#".
  // It allows a single allocation and, once checked, keeps every offset below within 32 bits.
  const std::size_t size = r.scheme.size() + 3 + r.username.size() + r.password.size() + 2 + r.host.size() + 6 +
                           r.path.size() + 2 + r.query.size() + 1 + r.fragment.size() + 1;
  // Component boundaries are 32-bit.
  if (size > UINT32_MAX) return std::nullopt;
  h.reserve(size);
  h += r.scheme;
  u.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  auto mark = [&] { return static_cast<std::uint32_t>(h.size()); };
  if (r.has_host) {
    h += "//";
    u.username_begin_ = mark();
    if (credentials) {
      h += r.username;
      u.username_end_ = mark();
      if (!r.password.empty()) {
        h.push_back(':');
        u.password_begin_ = mark();
        h += r.password;
        u.password_end_ = mark();
      } else {
        // Without a password the range is empty and no ":" is written, so "u:@h" serializes as
        // "u@h".
        u.password_begin_ = u.password_end_ = mark();
      }
      h.push_back('@');
    } else {
      // Absent parts get empty ranges at the current position, so the accessors return an empty
      // view without a special case.
      u.username_end_ = u.password_begin_ = u.password_end_ = mark();
    }
    u.host_begin_ = mark();
    h += r.host;
    u.host_end_ = mark();
    if (r.port >= 0) {
      h.push_back(':');
      h += std::to_string(r.port);
      u.port_ = static_cast<std::uint16_t>(r.port);
    }
  } else {
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = u.host_begin_ = u.host_end_ = mark();
    // "/." keeps a path that starts with an empty segment from reading as
    // an authority when the href is parsed again.
    if (!r.opaque && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
  }
  // Taken after any "/.", so pathname() leaves it out: "foo:/..//a" has the href "foo:/.//a" and
  // the pathname "//a". Resolving against this URL as a base therefore starts from the real path.
  u.path_begin_ = mark();
  h += r.path;
  u.path_end_ = mark();
  if (r.has_query) {
    h.push_back('?');
    u.query_begin_ = mark();
    h += r.query;
  } else {
    u.query_begin_ = mark();
  }
  if (r.has_fragment) {
    h.push_back('#');
    u.fragment_begin_ = mark();
    h += r.fragment;
  } else {
    u.fragment_begin_ = mark();
  }
  u.has_host_ = r.has_host;
  u.opaque_path_ = r.opaque;
  u.has_query_ = r.has_query;
  u.has_fragment_ = r.has_fragment;
  u.special_ = r.special();
  return u;
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

bool Url::has_host() const { return has_host_; }

std::string_view Url::host() const { return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_); }

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::pathname() const { return std::string_view(href_).substr(path_begin_, path_end_ - path_begin_); }

bool Url::has_opaque_path() const { return opaque_path_; }

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  // fragment_begin_ lies just after the "#", so one less is where the query ends.
  const std::uint32_t end = has_fragment_ ? fragment_begin_ - 1 : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_begin_, end - query_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(href_).substr(fragment_begin_);
}

bool Url::is_special() const { return special_; }

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  const Kind k = classify(s);
  if (k == Kind::Other || k == Kind::File) return "null";
  std::string out;
  out.reserve(s.size() + 3 + host_end_ - host_begin_ + 6);
  out += s;
  out += "://";
  out += host();
  // A default port was dropped during parsing, so a port seen here always belongs in the origin.
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  try {
    return Parser::run(input, base);
  } catch (...) {
    return std::nullopt;  // out of memory
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  // Indexed by the numeric value of EncodeSet, so the entries must stay in the order of that enum.
  static constexpr ByteSet kSets[] = {kC0Control, kFragment, kQuery,     kSpecialQuery,
                                      kPath,      kUserinfo, kComponent, kFormUrlencoded};
  std::string out;
  // Ill-formed input is repaired first, because append_encoded() expects valid UTF-8.
  const std::string valid = text::is_valid_utf8(input) ? std::string(input) : text::to_valid_utf8(input);
  append_encoded(out, valid, kSets[static_cast<int>(set)]);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  // An incomplete or non-hex escape is copied as it stands: "%41%zz" gives "A%zz". The decoded
  // bytes are not checked, so the result need not be valid UTF-8.
  append_decoded(out, input);
  return out;
}

}  // namespace platform::url
