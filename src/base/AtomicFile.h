#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ruz {

// Writes bytes to a temporary file beside path, flushes it to disk and
// renames it over path, so an interrupted write leaves the old file whole.
// Raises Exception "Cannot write <path>" on failure, leaving nothing behind.
void WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace ruz
