// Text that holds a secret: its memory is wiped whenever the string lets go
// of it (destruction, growth, move), so no freed buffer keeps the secret.
#pragma once

#include <cstddef>
#include <cstring>  // explicit_bzero
#include <new>
#include <string>
#include <string_view>

namespace platform::secret {

// Allocator that zeroes every block before handing it back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) : s_(s.data(), s.size()) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const noexcept { return {s_.data(), s_.size()}; }
  std::size_t size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }

  void reserve(std::size_t n) { s_.reserve(n); }
  void append(const char* p, std::size_t n) { s_.append(p, n); }
  // Grows to n bytes (new bytes are zero) so a reader can fill data() directly.
  void resize(std::size_t n) { s_.resize(n); }
  char* data() noexcept { return s_.data(); }

 private:
  // Clears the whole buffer, the part past size() included: a short string
  // lives inside the object, and a moved-from one keeps its old bytes there.
  void wipe() noexcept {
    explicit_bzero(s_.data(), s_.capacity());
    s_.clear();
  }

  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> s_;
};

}  // namespace platform::secret
