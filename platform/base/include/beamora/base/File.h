#pragma once
// Owning holders for an open file descriptor and a C stream. Both are move-only and close what
// they hold when they go; neither throws.

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace beamora::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of fd (a negative value means empty).
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // Opens path with open(2) flags, always close-on-exec. An empty holder on failure, with errno
  // left as the call set it.
  static UniqueFd Open(const std::filesystem::path& path, int flags, unsigned mode = 0600);
  // The same for a path already held as text, for callers that open a file per request and
  // would otherwise build a path object each time.
  static UniqueFd Open(const char* path, int flags, unsigned mode = 0600);

  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int get() const { return fd_; }
  // Gives up ownership; the holder becomes empty.
  int Release();
  // Closes what it holds and takes fd instead. close() is not retried on EINTR: on Linux the
  // descriptor is gone either way.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of data to fd, going on after short writes and interrupted calls. False with errno
// set when a write fails (or writes nothing).
bool WriteAll(int fd, std::string_view data);

// A pipe with both ends close-on-exec (a child gets an end only through a redirection). False
// with errno set when the system has no descriptors left.
bool CreatePipe(UniqueFd* read_end, UniqueFd* write_end);

class UniqueFile {
 public:
  UniqueFile() = default;
  // Takes ownership of file (null means empty).
  explicit UniqueFile(std::FILE* file) : file_(file) {}
  ~UniqueFile() { Close(); }
  UniqueFile(UniqueFile&& other) noexcept : file_(other.Release()) {}
  UniqueFile& operator=(UniqueFile&& other) noexcept;
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;

  // fopen(3) with the stream close-on-exec ("e" is added to mode). Empty on failure, errno set.
  static UniqueFile Open(const std::filesystem::path& path, const char* mode);

  bool valid() const { return file_ != nullptr; }
  explicit operator bool() const { return valid(); }
  std::FILE* get() const { return file_; }
  std::FILE* Release();
  // Closes the stream: 0, or EOF when a buffered write could not be flushed (a writer checks it
  // to know its data reached the file). An empty holder gives 0.
  int Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace beamora::base
