#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ruz {

// Writes bytes to "<file>.tmp", flushes it to disk and renames it over the
// file, so an interrupted write leaves the old file whole and at most that
// one temporary file, which the next write reuses. Saves of the same path by
// two processes take turns.
//
// A path that is a symbolic link is written through: its last target is
// replaced in the target's own folder and the link stays. An existing file
// keeps its permission bits; one that may not be written (no write
// permission, or none for anybody) or that is no regular file is refused,
// not replaced. A refusal or failure raises Exception with
// CannotWriteMessage and leaves nothing behind.
void WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

// The one form of every refused save: "Cannot write <path>: <reason>", the
// reason the system's ("No space left on device", "Permission denied",
// "Read-only file system").
std::string CannotWriteMessage(const std::string& path, const std::string& reason);

// Why a save of about bytes to path would be refused or fail, as far as can
// be told without writing anything: the reason as in CannotWriteMessage
// (the file or its folder not writable, a read-only or full file system);
// empty when nothing speaks against it.
std::string WhyCannotWrite(const std::string& path, std::size_t bytes);

// The file that a save of path writes: path itself, or the file its chain
// of symbolic links ends at (relative links taken from the link's folder).
// It need not exist. Raises Exception with CannotWriteMessage for a chain
// that does not end.
std::string SaveTargetOf(const std::string& path);

}  // namespace ruz
