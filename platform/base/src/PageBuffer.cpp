/*
 * Owns one private anonymous read-write mapping of the requested size, released by munmap on
 * reset, destruction or move assignment; a move hands the mapping over and leaves the source
 * empty.
 */
#include "beamora/base/PageBuffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace beamora::base {

PageBuffer::PageBuffer(size_t bytes) {
  // mmap rejects a zero length, so a zero-byte buffer simply holds nothing.
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
}

PageBuffer::~PageBuffer() { reset(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageBuffer::reset() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace beamora::base
