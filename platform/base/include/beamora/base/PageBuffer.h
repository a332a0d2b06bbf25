#pragma once
// A large zero-filled buffer taken from the system in whole pages and given back to it when the
// holder goes. Pages cost memory only once written, so a buffer sized for the worst case costs
// what is really used; and its release never depends on the C library's heap, which keeps freed
// blocks below its (moving) mapping threshold for later and so holds on to a stopped
// presentation's frame buffers.

#include <cstddef>
#include <cstdint>

namespace beamora::base {

class PageBuffer {
 public:
  PageBuffer() = default;
  // bytes zero-filled bytes (none: an empty buffer). Throws std::bad_alloc when the system
  // refuses, as new would.
  explicit PageBuffer(size_t bytes);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }
  // Gives the pages back; the buffer is empty afterwards.
  void reset();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace beamora::base
