/*
 * FileBody owns one descriptor of a regular file, together with its size and modification seconds
 * taken from fstat when it is adopted. A move hands these over and leaves the source at fd -1.
 * AppendTo reads at explicit offsets with pread, so the descriptor's own position is never used.
 */
#include "http/http_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zentavo {

FileBody::~FileBody() { Close(); }

FileBody::FileBody(FileBody&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      modified_(std::exchange(other.modified_, 0)) {}

FileBody& FileBody::operator=(FileBody&& other) noexcept {
  // The self-check keeps a self-move from closing the descriptor it is about to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    modified_ = std::exchange(other.modified_, 0);
  }
  return *this;
}

bool FileBody::Open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO cannot hold the caller in open(); it is no regular file anyway.
  return Adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

bool FileBody::Adopt(int fd) {
  if (fd < 0) return false;
  struct stat st {};
  // A descriptor that is not a regular file (a FIFO, a directory) is closed here, and the body
  // already held stays as it was.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  Close();
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  modified_ = st.st_mtim.tv_sec;
  return true;
}

bool FileBody::AppendTo(std::string& out) const {
  const size_t start = out.size();
  out.resize(start + size_);
  size_t done = 0;
  while (done < size_) {
    const ssize_t n = ::pread(fd_, out.data() + start + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // pread returning 0 means the file ended before size_ bytes were read, and any other failure
    // except EINTR also stops the read.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void FileBody::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

}  // namespace zentavo
