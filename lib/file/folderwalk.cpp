#include <tonvera/file/folderwalk.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace TonveraFile {

namespace {

std::string readProblem(int error) {
  if (error == EACCES || error == EPERM) return "cannot read folder: permission denied";
  return std::string("cannot read folder: ") + std::strerror(error);
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

void walkFolder(const std::string& folder, std::vector<WalkedPath>& out) {
  errno = 0;
  const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
  if (!directory) {
    out.push_back({folder, true, readProblem(errno)});
    return;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) {
      if (errno != 0) {
        out.push_back({folder, true, readProblem(errno)});
        return;
      }
      break;
    }
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  // Byte order, not the locale's: the same order on every machine.
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) continue; // gone since it was listed
    if (S_ISDIR(status.st_mode)) {
      walkFolder(path, out);
    } else if (S_ISLNK(status.st_mode)) {
      // A link to a file is its file; a link to a folder is not followed, and
      // one that leads nowhere is reported by the file's analysis.
      struct stat target;
      if (::stat(path.c_str(), &target) != 0) out.push_back({path, true, ""});
      else if (S_ISREG(target.st_mode)) out.push_back({path, true, ""});
    } else if (S_ISREG(status.st_mode)) {
      out.push_back({path, true, ""});
    }
  }
}

} // namespace

std::vector<WalkedPath> walkPaths(const std::vector<std::string>& paths) {
  std::vector<WalkedPath> out;
  for (const std::string& path : paths) {
    struct stat status;
    if (path != "-" && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) walkFolder(path, out);
    else out.push_back({path, false, ""});
  }
  return out;
}

bool notAudio(const std::string& error) {
  return error == "not an audio file (or not a format this tool reads)" || error == "no audio stream";
}

} // namespace TonveraFile
