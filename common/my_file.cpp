/*
 * Maps Windows-style folder and file helpers onto Linux paths and std::filesystem. Folder paths
 * pass through FromEnvOr and ForceBackslash, so an environment value is used only when it is
 * absolute and each non-empty folder path ends with "/". File helpers take errors through
 * std::error_code or system-call results and answer false, 0 or empty text. Each INI helper builds
 * its own IniFile from the path, so nothing is cached between calls. ReplaceFileContents swaps new
 * contents in through a temporary file, and MakeOwnerOnly narrows an open descriptor's mode.
 */
#include "common/my_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/date_time.h"
#include "common/ini_file.h"
#include "common/my_str.h"
#include "common/utf8.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  // getenv gives null for an unset variable; both that and a set but empty variable become empty
  // text, which callers treat as unset.
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string Home() {
  std::string home = Env("HOME");
  return home.empty() ? std::string("/") : home;
}

// Example: TMPDIR="tmp" is relative, so the fallback "/tmp" is used and returned as "/tmp/";
// TMPDIR="/scratch" gives "/scratch/".
std::string FromEnvOr(const char* name, const std::string& fallback) {
  std::string value = Env(name);
  // Relative values are not valid in the XDG rules and are ignored.
  return Tmyfile::ForceBackslash(!value.empty() && value.front() == '/' ? value : fallback);
}

bool IsWritableFolder(const std::string& path) {
  std::error_code ec;
  // Creating files in a folder needs both write and search (execute) permission on it; access
  // checks these against the real user and group IDs.
  return fs::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string Tmyfile::f_FolderTemp() { return FromEnvOr("TMPDIR", "/tmp"); }

std::string Tmyfile::GetSpecialFolderPath(int FolderIndex) {
  switch (FolderIndex) {
    case kPersonal: {
      std::error_code ec;
      std::string documents = Home() + "/Documents";
      // An absolute XDG_DOCUMENTS_DIR wins; otherwise ~/Documents, but only when it already exists
      // as a folder, and failing that the home folder itself.
      return FromEnvOr("XDG_DOCUMENTS_DIR", fs::is_directory(documents, ec) ? documents : Home());
    }
    case kAppData:
      return FromEnvOr("XDG_CONFIG_HOME", Home() + "/.config");
    case kLocalAppData:
      return FromEnvOr("XDG_DATA_HOME", Home() + "/.local/share");
    case kCommonAppData:
      // The choice is made by a writability test at call time, so a root process and a user
      // process can get different folders on the same machine.
      return IsWritableFolder("/var/lib") ? std::string("/var/lib/") : GetSpecialFolderPath(kAppData);
    default:
      return {};
  }
}

std::string Tmyfile::f_MojeDokumenty() { return GetSpecialFolderPath(kPersonal); }
std::string Tmyfile::f_DaneAplikacji() { return GetSpecialFolderPath(kCommonAppData); }
std::string Tmyfile::f_DaneAplikacjiUzytkownika() { return GetSpecialFolderPath(kAppData); }

std::string Tmyfile::ForceDataFolder(std::string_view relative) {
  // The bases are tried in order: for "app", "/var/lib/app/" first, then "app/" under the per-user
  // config folder; the first that can be created and written wins.
  for (const std::string& base : {std::string("/var/lib/"), GetSpecialFolderPath(kAppData)}) {
    std::string folder = ForceBackslash(base + std::string(relative));
    // MakeDir alone would accept an existing folder the process cannot write into; the writability
    // test sends that case on to the next base.
    if (MakeDir(folder) && IsWritableFolder(folder)) return folder;
  }
  return {};
}

std::string Tmyfile::ForceBackslash(std::string_view path) {
  std::string out(path);
  // Empty stays empty, so an unknown folder is not turned into the root "/".
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

bool Tmyfile::MakeDir(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  // create_directories also returns false when the folder already exists; checking is_directory
  // afterwards makes an existing folder count as success.
  fs::create_directories(fs::path(path), ec);
  return fs::is_directory(fs::path(path), ec);
}

std::string Tmyfile::MakeValidFileName(std::string_view name) {
  if (name.empty()) return "-";
  std::string out;
  // Works per code point: a two-byte "ż" becomes a single "_", and spaces and "-" are replaced
  // too, so "a b-c.txt" gives "a_b_c.txt".
  for (const auto& c : Utf8Chars(name)) {
    char32_t cp = c.cp;
    bool keep = (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') ||
                cp == U'.' || cp == U'_' || cp == U'~';
    out += keep ? static_cast<char>(cp) : '_';
  }
  // Example: ".bashrc" becomes "_.bashrc", so the name does not begin with a dot.
  if (out.front() == '.') out.insert(out.begin(), '_');
  // Every kept character is one ASCII byte, so cutting at 255 bytes cuts at 255 characters and
  // never splits a code point.
  if (out.size() > 255) out.resize(255);
  return out;
}

bool Tmyfile::KasujzKatalogu(std::string_view folder) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) return false;
  bool all = true;
  for (const auto& entry : it) {
    std::error_code e;
    // Symbolic links are removed themselves, never followed.
    if (entry.is_symlink(e) || !entry.is_directory(e)) {
      if (!fs::remove(entry.path(), e)) all = false;
    } else if (fs::is_empty(entry.path(), e)) {
      if (!fs::remove(entry.path(), e)) all = false;
    } else {
      all = false;
    }
  }
  return all;
}

std::string Tmyfile::BajtyToStr(std::int64_t bytes) {
  // Example: 1234567 gives "1,234,567", and 0 gives "0" because the pattern ends with a "0"
  // placeholder.
  return TmyStr::MyFormatFloat("#,###,##0", static_cast<double>(bytes));
}

std::string Tmyfile::WymienPlikWSciezce(std::string_view path, std::string_view file_name) {
  size_t slash = path.rfind('/');
  // Example: "/a/b/c.txt" with "d.ini" gives "/a/b/d.ini"; a path without "/" gives "d.ini" alone.
  std::string folder = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
  return folder + std::string(file_name);
}

std::int64_t Tmyfile::RozmiarPliku(std::string_view path) {
  std::error_code ec;
  auto size = fs::file_size(fs::path(path), ec);
  // A missing file, a folder and an empty file all answer 0.
  return ec ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t Tmyfile::RozmiarKatalogu(std::string_view folder, bool recursive) {
  std::int64_t total = 0;
  std::error_code ec;
  auto add = [&](const fs::directory_entry& entry) {
    std::error_code e;
    // Only regular files add to the total; a file whose size cannot be read is skipped without
    // ending the walk.
    if (entry.is_regular_file(e)) {
      auto size = entry.file_size(e);
      if (!e) total += static_cast<std::int64_t>(size);
    }
  };
  if (recursive) {
    // skip_permission_denied passes over folders that cannot be opened instead of failing the
    // whole walk.
    fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    // increment(ec) reports errors instead of throwing; an error mid-walk stops it and the total
    // gathered so far is returned.
    for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      add(*it);
    }
  } else {
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return 0;
    for (const auto& entry : it) add(entry);
  }
  return total;
}

bool Tmyfile::SetFileDate(std::string_view path, double dt) {
  std::time_t t = DateTimeToTimeT(dt);
  // A date-time that cannot become a time_t fails before any system call is made.
  if (t == static_cast<std::time_t>(-1)) return false;
  DateTimeParts p = DecodeDateTime(dt);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time left as it is
  times[1].tv_sec = t;
  // Milliseconds become nanoseconds: 250 ms gives 250000000 ns.
  times[1].tv_nsec = static_cast<long>(p.msec) * 1000000L;
  std::string file(path);
  // A relative path is resolved against the working folder (AT_FDCWD), and with flags 0 a symbolic
  // link is followed, so its target's time is set.
  return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

bool Tmyfile::IniReadBool(std::string_view file, std::string_view section, std::string_view key, bool def) {
  return IniFile(fs::path(file)).ReadBool(section, key, def);
}

int Tmyfile::IniReadInteger(std::string_view file, std::string_view section, std::string_view key, int def) {
  return IniFile(fs::path(file)).ReadInteger(section, key, def);
}

std::string Tmyfile::IniReadString(std::string_view file, std::string_view section, std::string_view key,
                                   std::string_view def) {
  return IniFile(fs::path(file)).ReadString(section, key, def);
}

bool Tmyfile::IniWriteBool(std::string_view file, std::string_view section, std::string_view key, bool value) {
  IniFile ini{fs::path(file)};
  ini.WriteBool(section, key, value);
  // The result is Save's, so a value counts as written only once the file has been stored.
  return ini.Save();
}

bool Tmyfile::IniWriteInteger(std::string_view file, std::string_view section, std::string_view key, int value) {
  IniFile ini{fs::path(file)};
  ini.WriteInteger(section, key, value);
  return ini.Save();
}

bool Tmyfile::IniWriteString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view value) {
  IniFile ini{fs::path(file)};
  ini.WriteString(section, key, value);
  return ini.Save();
}

bool WriteAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried at the same position.
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes) {
  struct stat old {};
  const bool existed = ::stat(file.c_str(), &old) == 0;
  std::filesystem::path tmp = file;
  // Example: "/etc/app.ini" in process 1234 gives "/etc/app.ini.tmp1234", in the same folder, so
  // the later rename stays within one file system.
  tmp += ".tmp" + std::to_string(::getpid());
  // Created for this process only; the old file's mode and owner are set before any byte is
  // written, so the contents are never readable to more users than before.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, existed ? 0600 : 0666);
  if (fd < 0) return false;
  bool ok = true;
  if (existed) {
    // Only root may give a file away; an owner that cannot be kept is not worth failing for,
    // the permission bits still hold.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, bytes);
  // close runs even after a failed write, and a failing close fails the call too.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  // rename replaces the old file in one step, so a reader sees either the old contents or the new
  // ones.
  if (ok) std::filesystem::rename(tmp, file, ec);
  if (!ok || ec) {
    // On any failure the temporary file is deleted and the original stays as it was.
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

std::string MakeOwnerOnly(int fd, const std::string& name, const std::string& risk) {
  struct stat info {};
  // Without group or other bits (mode & 077 is 0) there is nothing to report; a failing fstat also
  // gives "".
  if (::fstat(fd, &info) != 0 || (info.st_mode & 077) == 0) return "";
  char mode[8];
  // The mode is shown as four octal digits, such as "0644".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  if (::fchmod(fd, 0600) == 0) return name + " was open to other users (mode " + mode + "); it is now 0600";
  return name + " is open to other users (mode " + mode + ") and could not be made 0600 (" + std::strerror(errno) +
         "): " + risk;
}

}  // namespace zentavo
