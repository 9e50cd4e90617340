#include <tonvera/tag/safereplace.h>

#include <fcntl.h>
#include <sys/stat.h>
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

// Copies in to out; Read or Copy on failure, Stopped when asked to.
ReplaceOutcome copyBytes(int in, int out, const ReplaceOptions& options) {
  // Within the kernel where it can (no trip through this process's memory,
  // a shared extent on file systems that have them), a piece at a time so
  // that a stop request is heard.
  for (;;) {
    if (stopped(options)) return failed(ReplaceStep::Stopped);
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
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
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(ReplaceStep::Read, errno);
    }
    if (got == 0) return ReplaceOutcome();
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

} // namespace

ReplaceOutcome locateTarget(const std::string& given, ReplaceTarget& target) {
  char resolved[PATH_MAX];
  if (!::realpath(given.c_str(), resolved)) return failed(ReplaceStep::Locate, errno);
  struct stat status{};
  if (::stat(resolved, &status) != 0) return failed(ReplaceStep::Locate, errno);
  if (!S_ISREG(status.st_mode)) return failed(ReplaceStep::NotRegular);
  target.path = resolved;
  target.mode = static_cast<std::uint32_t>(status.st_mode);
  target.owner = static_cast<std::uint32_t>(status.st_uid);
  target.group = static_cast<std::uint32_t>(status.st_gid);
  target.size = static_cast<std::int64_t>(status.st_size);
  target.accessed = status.st_atim;
  target.modified = status.st_mtim;
  return ReplaceOutcome();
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
    const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return failed(ReplaceStep::Read, errno);
    const ReplaceOutcome copied = copyBytes(in.fd, out.fd, options);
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
  if (::rename(copy.path.c_str(), path.c_str()) != 0) return failed(ReplaceStep::Rename, errno);
  copy.kept = true;
  // The rename itself reaches the disk with the folder.
  const Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
  return ReplaceOutcome();
}

} // namespace TonveraFile
