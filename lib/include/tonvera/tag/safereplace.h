#ifndef TONVERA_TAG_SAFEREPLACE_H
#define TONVERA_TAG_SAFEREPLACE_H

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace TonveraFile {

// Where a replacement stopped. The caller words its own messages: this unit
// knows what failed, not what the change was for.
enum class ReplaceStep {
  Done,        // replaced
  Locate,      // the path does not resolve, or cannot be looked at
  NotRegular,  // a directory, FIFO, device...
  Create,      // no file can be made beside it
  Read,        // the original cannot be read
  Copy,        // the copy cannot be written or flushed
  Write,       // the write callback said no
  Verify,      // the verify callback said no
  Permissions, // the copy cannot take the original's permission bits
  Ownership,   // ... nor its owner (not being allowed to is no failure)
  Times,       // ... nor its times
  Attributes,  // ... nor its extended attributes, or they do not read back
  Changed,     // the original changed (or was replaced) since it was looked at
  Rename,      // the copy cannot be renamed over the original
  Stopped      // a stop request
};

struct ReplaceOutcome {
  ReplaceStep step = ReplaceStep::Done;
  // errno of the system call that failed, 0 for the callbacks and stops.
  int error = 0;
  // What the callback said, for Write and Verify.
  std::string problem;
  bool done() const { return step == ReplaceStep::Done; }
};

// The file a replacement acts on: a symbolic link is followed, and the file
// it names is the one replaced (the link stays a link).
struct ReplaceTarget {
  std::string path; // resolved
  // Nonnegative: the original as it was opened (and perhaps analysed); the
  // copy is made from it, and the path must still name it at the rename.
  // It stays the caller's.
  int descriptor = -1;
  // Which file it is and how it stood when first looked at: any later write,
  // attribute change or replacement shows in one of them.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  struct timespec changed{};
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t size = 0;
  struct timespec accessed{};
  struct timespec modified{};
};

// Resolves a path and checks it names a regular file (Locate, NotRegular).
ReplaceOutcome locateTarget(const std::string& path, ReplaceTarget& target);
// The same for a file already open, whose status was taken when it was
// opened: the target copies from descriptor and must stand as status says.
ReplaceOutcome locateTarget(const std::string& path, int descriptor, const struct stat& status, ReplaceTarget& target);

struct ReplaceOptions {
  // The new file takes the current time instead of the original's.
  bool touch = false;
  // Set from outside (an interrupt): the replacement is abandoned.
  const std::atomic<bool>* stop = nullptr;
  // Asked last, just before the rename, whether the original still holds
  // what the copy was made from (beyond its size, times and identity, which
  // are checked here); false: Changed.
  std::function<bool()> unchanged;
};

// A step given the copy's path; returns an empty string or what went wrong.
using CopyStep = std::function<std::string(const std::string& copy)>;

// Replaces a file without ever writing to it: copies it beside itself (same
// folder, so the same file system) as ".NAME.tonvera-XXXXXX", lets write()
// change the copy, flushes the copy to disk, lets verify() check it, gives it
// the original's extended attributes (checked by reading them back),
// permission bits, owner (where allowed) and times (unless touch), checks
// that the original is still the file it was and unchanged since target
// was taken (its inode, size, modification and status-change times, and
// options.unchanged), renames the copy over the original and flushes the
// folder so the rename lasts. A change made in the instant between that
// last check and the rename cannot be seen. A failure at any step, a callback's refusal or a stop request
// removes the copy and leaves the original as it was; a kill leaves the
// original or the new file whole (and perhaps the named copy). The callbacks
// are not called after a stop request; a long verify() should watch the same
// flag.
ReplaceOutcome replaceSafely(const ReplaceTarget& target, const CopyStep& write, const CopyStep& verify,
                             const ReplaceOptions& options);

} // namespace TonveraFile

#endif
