// Small in-place edits of Matroska files FFmpeg has written.
#pragma once

#include <filesystem>

namespace velora::media {

// Turns the Dolby Vision configuration (a BlockAdditionMapping of a track) of a Matroska file
// into a Void element of the same size, and brings the CRC-32 of the Tracks element up to date.
// FFmpeg copies the source's Dolby Vision record onto a re-encoded stream, which then claims a
// Dolby Vision layer it no longer has. Nothing moves: every offset in the file stays valid.
// Returns whether a record was found and removed; throws AppError when the file cannot be read
// or written.
bool drop_dolby_vision_record(const std::filesystem::path& file);

}  // namespace velora::media
