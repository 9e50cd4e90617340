#include <tonvera/tag/safereplace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace TonveraFile {

namespace {

// A file descriptor, closed on every path.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The copy, removed unless it has been renamed over the original.
struct Temporary {
  std::string path;
  bool kept = false;
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!path.empty() && !kept) ::unlink(path.c_str());
  }
};

ReplaceOutcome failed(ReplaceStep step, int error = 0, std::string problem = std::string()) {
  ReplaceOutcome outcome;
  outcome.step = step;
  outcome.error = error;
  outcome.problem = std::move(problem);
  return outcome;
}

bool stopped(const ReplaceOptions& options) { return options.stop && options.stop->load(); }

// Copies in to out from in's start, whatever its offset (a descriptor the
// caller holds is read by position only); Read or Copy on failure, Stopped
// when asked to.
ReplaceOutcome copyBytes(int in, int out, const ReplaceOptions& options) {
  off_t from = 0;
  // Within the kernel where it can (no trip through this process's memory,
  // a shared extent on file systems that have them), a piece at a time so
  // that a stop request is heard.
  for (;;) {
    if (stopped(options)) return failed(ReplaceStep::Stopped);
    const ssize_t copied = ::copy_file_range(in, &from, out, nullptr, 1 << 24, 0);
    if (copied > 0) continue;
    if (copied == 0) return ReplaceOutcome();
    if (errno == EINTR) continue;
    // Not offered here (an old kernel, another file system): the rest is
    // copied below, from where the offsets stand.
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) break;
    return failed(ReplaceStep::Copy, errno);
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    if (stopped(options)) return failed(ReplaceStep::Stopped);
    const ssize_t got = ::pread(in, buffer.data(), buffer.size(), from);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(ReplaceStep::Read, errno);
    }
    if (got == 0) return ReplaceOutcome();
    from += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return failed(ReplaceStep::Copy, errno);
      }
      done += wrote;
    }
  }
}

// The names of a file's extended attributes; false when they cannot be
// listed (a file system without them has none).
bool attributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = size ? ::flistxattr(fd, list.data(), list.size()) : 0;
    if (got < 0 && errno == ERANGE) continue; // grew meanwhile
    if (got < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::string name(list.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names.push_back(name);
    }
    return true;
  }
}

// One attribute's value; false when it cannot be read.
bool attributeValue(int fd, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size ? ::fgetxattr(fd, name.c_str(), value.data(), value.size()) : 0;
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
}

bool isUserAttribute(const std::string& name) { return name.rfind("user.", 0) == 0; }

// Gives out the extended attributes of in and reads them back. Those of the
// user's own namespace must arrive whole; the system's (security labels,
// ACLs) are carried where this process may set them, and left to the
// system where it may not.
ReplaceOutcome copyAttributes(int in, int out) {
  std::vector<std::string> names;
  if (!attributeNames(in, names)) return failed(ReplaceStep::Attributes, errno);
  for (const std::string& name : names) {
    std::string value;
    if (!attributeValue(in, name, value)) {
      if (isUserAttribute(name)) return failed(ReplaceStep::Attributes, errno);
      continue;
    }
    if (::fsetxattr(out, name.c_str(), value.data(), value.size(), 0) != 0) {
      if (isUserAttribute(name)) return failed(ReplaceStep::Attributes, errno);
      continue;
    }
    std::string back;
    if (isUserAttribute(name) && (!attributeValue(out, name, back) || back != value))
      return failed(ReplaceStep::Attributes, EIO);
  }
  return ReplaceOutcome();
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether status describes the file target was taken from, as it was then.
bool asTaken(const struct stat& status, const ReplaceTarget& target) {
  return static_cast<std::uint64_t>(status.st_dev) == target.device &&
         static_cast<std::uint64_t>(status.st_ino) == target.inode &&
         static_cast<std::int64_t>(status.st_size) == target.size && sameTime(status.st_mtim, target.modified) &&
         sameTime(status.st_ctim, target.changed);
}

ReplaceOutcome describe(const std::string& resolved, const struct stat& status, int descriptor, ReplaceTarget& target) {
  if (!S_ISREG(status.st_mode)) return failed(ReplaceStep::NotRegular);
  target.path = resolved;
  target.descriptor = descriptor;
  target.device = static_cast<std::uint64_t>(status.st_dev);
  target.inode = static_cast<std::uint64_t>(status.st_ino);
  target.changed = status.st_ctim;
  target.mode = static_cast<std::uint32_t>(status.st_mode);
  target.owner = static_cast<std::uint32_t>(status.st_uid);
  target.group = static_cast<std::uint32_t>(status.st_gid);
  target.size = static_cast<std::int64_t>(status.st_size);
  target.accessed = status.st_atim;
  target.modified = status.st_mtim;
  return ReplaceOutcome();
}

} // namespace

ReplaceOutcome locateTarget(const std::string& given, ReplaceTarget& target) {
  char resolved[PATH_MAX];
  if (!::realpath(given.c_str(), resolved)) return failed(ReplaceStep::Locate, errno);
  struct stat status{};
  if (::stat(resolved, &status) != 0) return failed(ReplaceStep::Locate, errno);
  return describe(resolved, status, -1, target);
}

ReplaceOutcome locateTarget(const std::string& given, int descriptor, const struct stat& status, ReplaceTarget& target) {
  char resolved[PATH_MAX];
  if (!::realpath(given.c_str(), resolved)) return failed(ReplaceStep::Locate, errno);
  return describe(resolved, status, descriptor, target);
}

ReplaceOutcome replaceSafely(const ReplaceTarget& target, const CopyStep& write, const CopyStep& verify,
                             const ReplaceOptions& options) {
  const std::string& path = target.path;
  const std::size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) return failed(ReplaceStep::Locate, ENOENT);
  const std::string directory = path.substr(0, slash + 1);
  if (stopped(options)) return failed(ReplaceStep::Stopped);

  Temporary copy;
  {
    std::string pattern = directory + "." + path.substr(slash + 1) + ".tonvera-XXXXXX";
    const Descriptor out(::mkstemp(pattern.data()));
    if (out.fd < 0) return failed(ReplaceStep::Create, errno);
    copy.path = pattern;
    const Descriptor opened(target.descriptor >= 0 ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int in = target.descriptor >= 0 ? target.descriptor : opened.fd;
    if (in < 0) return failed(ReplaceStep::Read, errno);
    const ReplaceOutcome copied = copyBytes(in, out.fd, options);
    if (!copied.done()) return copied;
  }

  if (stopped(options)) return failed(ReplaceStep::Stopped);
  std::string problem = write(copy.path);
  if (!problem.empty()) return failed(ReplaceStep::Write, 0, std::move(problem));
  {
    // What is checked and renamed is what reached the disk.
    const Descriptor out(::open(copy.path.c_str(), O_RDWR | O_CLOEXEC));
    if (out.fd < 0 || ::fsync(out.fd) != 0) return failed(ReplaceStep::Copy, errno);
  }

  if (stopped(options)) return failed(ReplaceStep::Stopped);
  problem = verify(copy.path);
  if (stopped(options)) return failed(ReplaceStep::Stopped);
  if (!problem.empty()) return failed(ReplaceStep::Verify, 0, std::move(problem));

  {
    const Descriptor out(::open(copy.path.c_str(), O_RDWR | O_CLOEXEC));
    if (out.fd < 0) return failed(ReplaceStep::Copy, errno);
    {
      const Descriptor opened(target.descriptor >= 0 ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      const int in = target.descriptor >= 0 ? target.descriptor : opened.fd;
      if (in < 0) return failed(ReplaceStep::Read, errno);
      const ReplaceOutcome attributes = copyAttributes(in, out.fd);
      if (!attributes.done()) return attributes;
    }
    if (::fchmod(out.fd, static_cast<mode_t>(target.mode & 07777)) != 0) return failed(ReplaceStep::Permissions, errno);
    // Only a privileged user may give a file away.
    if (::fchown(out.fd, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0 && errno != EPERM)
      return failed(ReplaceStep::Ownership, errno);
    if (!options.touch) {
      const struct timespec times[2] = {target.accessed, target.modified};
      if (::futimens(out.fd, times) != 0) return failed(ReplaceStep::Times, errno);
    }
    // The metadata goes down with the data it belongs to.
    if (::fsync(out.fd) != 0) return failed(ReplaceStep::Copy, errno);
  }

  if (stopped(options)) return failed(ReplaceStep::Stopped);
  // Another program's edit made meanwhile would be lost by the rename, and a
  // file put in the original's place is not the one the copy is of. The
  // inode is known only once something looked at it.
  if (target.inode != 0) {
    struct stat now{}, named{};
    if (target.descriptor >= 0 && (::fstat(target.descriptor, &now) != 0 || !asTaken(now, target)))
      return failed(ReplaceStep::Changed);
    if (::stat(path.c_str(), &named) != 0 || !asTaken(named, target)) return failed(ReplaceStep::Changed);
  }
  if (options.unchanged && !options.unchanged()) return failed(ReplaceStep::Changed);
  if (::rename(copy.path.c_str(), path.c_str()) != 0) return failed(ReplaceStep::Rename, errno);
  copy.kept = true;
  // The rename itself reaches the disk with the folder.
  const Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
  return ReplaceOutcome();
}

} // namespace TonveraFile
