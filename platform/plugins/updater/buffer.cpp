/*
 * Holds a download in one private anonymous mapping that `append` enlarges through `reserve` as
 * bytes arrive. Growing may move the mapping, so views taken earlier must not be used afterwards.
 */
#include "platform/plugins/updater/buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/core/files.hpp"

namespace platform::updater {
namespace {

constexpr std::size_t kMinCapacity = 64 * 1024;

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
std::size_t round_to_pages(std::size_t n) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

GrowBuffer::~GrowBuffer() {
  if (data_) ::munmap(data_, capacity_);
}

GrowBuffer::GrowBuffer(GrowBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowBuffer& GrowBuffer::operator=(GrowBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

// Never shrinks; a request within the present capacity does nothing.
Result<void> GrowBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return {};
  const std::size_t want = round_to_pages(capacity < kMinCapacity ? kMinCapacity : capacity);
  // Anonymous pages cost memory only once written; mremap moves the page
  // table entries, not the bytes.
  void* p = data_ ? ::mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                  : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The members are still untouched here, and a failed mremap leaves the old mapping in place, so
  // the bytes already held survive the error.
  if (p == MAP_FAILED)
    return fail("Not enough memory for " + std::to_string(want) +
                " bytes of the download: " + files::error_description(errno));
  data_ = static_cast<char*>(p);
  capacity_ = want;
  return {};
}

Result<void> GrowBuffer::append(const char* data, std::size_t n) {
  if (n == 0) return {};
  if (size_ + n > capacity_) {
    // Doubling keeps remaps rare: a full buffer of 65536 bytes that gets one more grows to 131072.
    // From zero capacity the size needed decides.
    const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    if (auto r = reserve(size_ + n > doubled ? size_ + n : doubled); !r) return r;
  }
  std::memcpy(data_ + size_, data, n);
  size_ += n;
  return {};
}

}  // namespace platform::updater
