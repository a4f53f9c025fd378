#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ruz {

// Reads a whole regular file of at most maxBytes. Anything else raises
// 'Cannot open file "path". reason' at once: the system's reason, "Not a
// regular file" for a pipe, device or socket (reading one need never end),
// "File too large" past maxBytes (checked while reading, as a file may grow).
std::string ReadRegularFile(const std::string& path, std::size_t maxBytes);

// The same file, checked the same way, handed to chunk piece by piece in
// order instead of held whole; reading stops early when chunk returns false.
void ReadRegularFileChunks(const std::string& path, std::size_t maxBytes,
                           const std::function<bool(std::string_view)>& chunk);

}  // namespace ruz
