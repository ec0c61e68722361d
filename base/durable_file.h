// Replacing a file so that a crash or a power cut at any moment leaves the old file or the new
// one whole, never a mix and never nothing. The new bytes go to a file of their own beside the
// target, which is flushed to the disk before it is renamed over the target; the folder is
// flushed after the rename, so that the new name survives too; and only then is anything the old
// file left beside it (a database's -wal and -shm) removed, the folder being flushed once more.
// A rename is atomic only within one folder, so the staged file is always the target's neighbour.
//
// Every failure throws std::system_error carrying the system's error and naming the step; the
// target is then as it was (or, when only a flush after the rename failed, already the new file)
// and the staged file is gone. Stateless and thread-safe for different targets.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace kestro::base {

struct DurableWrite {
  unsigned mode = 0600;  // the new file's permissions, whatever the umask
  // A file already at the target is kept and the bytes are not written (the new file is linked
  // in place instead of renamed, so two writers racing never replace each other's file).
  bool keepExisting = false;
};

// Makes `bytes` the whole of `target`, through a staged file named ".<name>.partial" beside it
// (one left by a write that was cut short is removed first; none is ever followed through a
// link). Answers false only with `keepExisting` when a file was already there.
bool writeFileDurably(const std::filesystem::path& target, std::string_view bytes, const DurableWrite& how = {});

// Puts `staged`, a finished file in the target's folder, in place of `target`: flushes it,
// renames it over the target, flushes the folder, then removes each of `leftovers` (a missing
// one is no fault) and flushes the folder again. On a failure before the rename nothing has
// changed and `staged` is left for the caller to remove.
void replaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::span<const std::filesystem::path> leftovers = {});

// Flushes a folder's entries (names made, renamed or removed in it) to the disk. A file system
// that cannot flush a folder (some network and cloud drives) is taken as having done so.
void syncFolder(const std::filesystem::path& folder);

}  // namespace kestro::base
