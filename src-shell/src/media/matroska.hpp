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

// Divides the default frame duration of the video track of a Matroska file by `speed`, in place
// (the CRC-32 of the Tracks element kept current). A video stream copied with its timestamps
// scaled keeps the source's default duration, which FFmpeg writes from the source's frame rate:
// players and FFprobe would take the copy for one at the old rate. A value that no longer fits
// the field's bytes is turned into a Void element instead. Returns whether the track had one;
// throws AppError when the file cannot be read or written.
bool scale_video_frame_duration(const std::filesystem::path& file, double speed);

}  // namespace velora::media
