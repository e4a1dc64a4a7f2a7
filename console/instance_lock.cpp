/*
 * Keeps one server per embedded database set by holding an exclusive flock on "<database>.lock"
 * for the object's lifetime; the lock ends when the descriptor closes, in the destructor or when a
 * later Take replaces it. Take reports taken, held (another process has the lock, named by the
 * process id read from the file) or unchecked (the file cannot be opened or locked for another
 * reason).
 */
#include "console/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zentavo {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

InstanceLock::Result InstanceLock::Take(const std::string& database) {
  const std::string file = database + ".lock";
  // O_CLOEXEC keeps programs started by the server from inheriting the descriptor and with it the
  // lock.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return {Outcome::unchecked, "lock file " + file + " could not be opened (" + std::strerror(errno) +
                                    "): a second server on the same databases would not be stopped"};
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
  // server.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char pid[32] = {};
    const ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
    close(fd);
    if (error != EWOULDBLOCK) {
      return {Outcome::unchecked, "lock file " + file + " could not be locked (" + std::strerror(error) +
                                      "): a second server on the same databases would not be stopped"};
    }
    std::string holder = n > 0 ? std::string(pid, static_cast<size_t>(n)) : "";
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    return {Outcome::held, "another server" + (holder.empty() ? "" : " (process " + holder + ")") +
                               " runs on the databases of " + database + " (it holds " + file +
                               "): two servers on the same embedded databases refuse each other's writes; "
                               "stop the other one, or open the databases through a Firebird server to run several"};
  }
  // Who holds it, for the message of the next one to try.
  const std::string pid = std::to_string(getpid()) + "\n";
  // Truncating first keeps a shorter id from leaving digits of an older, longer one behind it.
  if (ftruncate(fd, 0) == 0) {
    const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
    (void)written;  // only a hint for the message above
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return {Outcome::taken, ""};
}

}  // namespace zentavo
