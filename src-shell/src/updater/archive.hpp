// Safe unpacking of an update archive (a gzip-compressed tar holding one top folder) into a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace velora::updater {

struct UnpackLimits {
  std::uint64_t max_unpacked_bytes = std::uint64_t{4} << 30;
  std::uint64_t max_entries = 100'000;
};

// Unpacks the content of the archive's single top folder into `destination`, an existing empty
// folder. Refuses the whole archive (throwing UpdateError) for an absolute path, a ".." component,
// entries outside one top folder, a hard link, a symbolic link that leads outside the folder, a
// device, FIFO or socket, set-user-id or set-group-id bits, or more content than the limits allow.
// On failure `destination` may hold part of the content; the caller removes it.
void unpack_update_archive(std::span<const std::uint8_t> archive,
                           const std::filesystem::path& destination,
                           const UnpackLimits& limits = {});
// The same for an archive in a file, read in pieces.
void unpack_update_archive(const std::filesystem::path& archive_file,
                           const std::filesystem::path& destination,
                           const UnpackLimits& limits = {});

}  // namespace velora::updater
