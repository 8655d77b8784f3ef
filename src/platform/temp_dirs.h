#pragma once
// Where the program keeps its temporary files, and folders there that only this user can use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"

namespace zelvio {

// The folder for large temporary files (a recording's frames and sound): `tmpdir` (the value of
// TMPDIR) when set and not empty, else /var/tmp, which is on disk where /tmp is often a small
// RAM-backed file system.
std::filesystem::path large_temp_root(const char* tmpdir);

// The folder for small temporary files (GIF work files): `tmpdir` when set and not empty, else
// /tmp.
std::filesystem::path small_temp_root(const char* tmpdir);

// The same two with the process's own TMPDIR.
std::filesystem::path large_temp_root();
std::filesystem::path small_temp_root();

// `parent`/`name`-<uid> for the effective user: created with mode 0700 when missing, and
// answered only when it is a real folder (never a symlink, checked with lstat) owned by this
// user; a mode that lets others in is narrowed to 0700. Other users share `parent`, so a folder
// there that someone else made or pointed elsewhere must never receive our files.
// Errors name the folder and the reason.
Result<std::filesystem::path> private_temp_dir(const std::filesystem::path& parent,
                                               const std::string& name);

struct SpaceInfo {
    uint64_t free = 0;   // what an unprivileged writer may still put there
    uint64_t total = 0;  // the file system's size
};

// The space of the file system holding `path` (one statvfs call); nothing when that cannot be
// asked.
std::optional<SpaceInfo> file_system_space(const std::filesystem::path& path);

// Whether `a` and `b` lie on one file system, each judged by its nearest existing folder (a
// folder yet to be made lands where its parent is); nothing when either cannot be asked.
std::optional<bool> same_file_system(const std::filesystem::path& a,
                                     const std::filesystem::path& b);

}  // namespace zelvio
