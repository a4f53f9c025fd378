#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ruz {

// Writes bytes to "<path>.tmp", flushes it to disk and renames it over path,
// so an interrupted write leaves the old file whole and at most that one
// temporary file, which the next write reuses. Saves of the same path by
// two processes take turns. Raises Exception "Cannot write <path>" on
// failure, leaving nothing behind.
void WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace ruz
