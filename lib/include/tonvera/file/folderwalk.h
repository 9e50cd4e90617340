#ifndef TONVERA_FILE_FOLDERWALK_H
#define TONVERA_FILE_FOLDERWALK_H

#include <string>
#include <vector>

namespace TonveraFile {

// One path of a batch, as the walk found it.
struct WalkedPath {
  std::string path;
  // Found inside a folder rather than named by the user: such a file is
  // skipped, not failed, when it turns out not to be audio (notAudio).
  bool found = false;
  // Non-empty: a folder (or a path) that could not be read, in plain words
  // ("cannot read folder: permission denied"); path names it.
  std::string error;
};

// The files a batch names, in a stable order, so that every front end (the
// file tool, the Python package, the Dask runner) analyses the same files in
// the same order. A path naming a folder (or a symbolic link to one) gives
// the files under it, recursively: a folder's entries by name in byte order,
// a subfolder's files where its name falls; symbolic links to folders inside
// it are not followed (no loops, nothing counted twice); names starting with
// a dot are skipped, files and folders alike; FIFOs, sockets and devices
// inside it are left out. Any other path is kept as given (missing files
// included: their analysis says so), and "-" stays standard input. A folder
// that cannot be read is one entry with its error, in its place, and the
// walk goes on.
std::vector<WalkedPath> walkPaths(const std::vector<std::string>& paths);

// Whether a file's analysis failed because it holds no audio at all (the
// decoder did not recognise it, or it holds no audio stream): such a file
// found in a folder is skipped, not failed.
bool notAudio(const std::string& error);

} // namespace TonveraFile

#endif
