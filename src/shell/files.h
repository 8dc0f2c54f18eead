// Small file-system jobs shared by the whole program: reading a whole file without being
// stalled by what sits in its place, owner-only folders, and listing a folder.
#pragma once
#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// The whole content of the regular file at `path` (symbolic links followed). Nothing when it
// cannot be opened or read, or is anything but a regular file: the open never blocks, so a
// named pipe or a device put in a file's place cannot stall the caller.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Makes `dir` an existing folder that only its owner can enter: created 0700 (missing parents
// with the default permissions), or, when it already exists and belongs to this user, its
// group and other permission bits cleared. False when it is not a folder afterwards.
bool make_private_dir(const std::filesystem::path& dir);

// Removes the regular file at `path` unless a process holds a lock on it: what a writer that
// locks its temporary file while it writes left behind when it was killed. A symbolic link, a
// folder or anything else stays, and so does whatever a link points to. True when removed.
bool remove_unlocked_file(const std::filesystem::path& path);
// The same for the entry `name` of the open folder `dir` (or a path, with AT_FDCWD).
bool remove_unlocked_file_at(int dir, const char* name);

// The entries of `folder` ("." and ".." left out), in listing order; empty when the folder
// cannot be opened. An entry the system fails to hand over is skipped and the listing goes
// on; `next` reads one entry (a stand-in for readdir in tests).
using ReadEntry = dirent* (*)(DIR*);
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder,
                                                  ReadEntry next = ::readdir);

}  // namespace shell
