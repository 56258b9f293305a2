// A byte buffer for downloads that grows by remapping its pages, never by
// copying them, so holding n bytes costs about n bytes at the peak.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::updater {

class GrowBuffer {
 public:
  GrowBuffer() = default;
  ~GrowBuffer();
  GrowBuffer(GrowBuffer&& other) noexcept;
  GrowBuffer& operator=(GrowBuffer&& other) noexcept;
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  // Makes room for at least `capacity` bytes in all.
  Result<void> reserve(std::size_t capacity);
  Result<void> append(const char* data, std::size_t n);

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace platform::updater
