// The rename step of code that puts a finished file in place, replaceable so tests can make it
// fail the way another file system would.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace velora::platform {

// Renames `from` onto `to`; returns the error, or an empty code on success.
using RenameFn = std::function<std::error_code(const std::filesystem::path& from,
                                               const std::filesystem::path& to)>;

}  // namespace velora::platform
