// One result type for the whole code base: a value or a failure text.
#pragma once

#include <string>
#include <utility>

#if defined(__cpp_lib_expected) || (__has_include(<expected>) && defined(__GNUC__) && !defined(__clang__))
#include <expected>
#endif

namespace platform {

#if defined(__cpp_lib_expected)

template <class T, class E = std::string>
using expected = std::expected<T, E>;
template <class E>
using unexpected = std::unexpected<E>;

#else

// Minimal stand-in for std::expected, for compilers whose library lacks it
// (clang 14 with libstdc++ 12 in the fuzz build). Only what we use.
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  const E& error() const& { return e_; }
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

template <class T, class E = std::string>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  expected() requires std::is_default_constructible_v<T> : v_() {}
  template <class U = T>
  requires std::is_constructible_v<T, U&&> &&
      (!std::is_same_v<std::remove_cvref_t<U>, expected>)&&(!std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>)
      // The constraints keep copies and moves away from it.
      expected(U&& v)  // NOLINT(bugprone-forwarding-reference-overload)
      : v_(std::forward<U>(v)) {}
  template <class G>
  expected(unexpected<G> u) : ok_(false), e_(std::move(u).error()) {}
  expected(const expected& o) : ok_(o.ok_) {
    if (ok_)
      new (&v_) T(o.v_);
    else
      new (&e_) E(o.e_);
  }
  expected(expected&& o) noexcept : ok_(o.ok_) {
    if (ok_)
      new (&v_) T(std::move(o.v_));
    else
      new (&e_) E(std::move(o.e_));
  }
  expected& operator=(expected o) {
    this->~expected();
    new (this) expected(std::move(o));
    return *this;
  }
  ~expected() {
    if (ok_)
      v_.~T();
    else
      e_.~E();
  }
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  T& value() & { return v_; }
  const T& value() const& { return v_; }
  T&& value() && { return std::move(v_); }
  T& operator*() & { return v_; }
  const T& operator*() const& { return v_; }
  T&& operator*() && { return std::move(v_); }
  T* operator->() { return &v_; }
  const T* operator->() const { return &v_; }
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }
  template <class U>
  T value_or(U&& d) const& {
    return ok_ ? v_ : static_cast<T>(std::forward<U>(d));
  }

 private:
  bool ok_ = true;
  union {
    T v_;
    E e_;
  };
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  expected() = default;
  template <class G>
  expected(unexpected<G> u) : ok_(false), e_(std::move(u).error()) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {}
  void operator*() const {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  bool ok_ = true;
  E e_{};
};

#endif

// A value or a failure text.
template <class T = void>
using Result = expected<T, std::string>;

// The failure half of a Result: `return fail("refused");`
inline unexpected<std::string> fail(std::string text) { return unexpected<std::string>(std::move(text)); }

}  // namespace platform
