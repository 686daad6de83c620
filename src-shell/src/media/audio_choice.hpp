// What happens to a video's sound when it is re-timed.
#pragma once

#include <optional>
#include <string_view>

namespace velora::media {

enum class AudioChoice {
  KeepPitch,    // re-timed with its pitch unchanged
  FollowSpeed,  // played faster or slower, its pitch rising or falling with the speed
  Remove,       // left out: the output has no audio stream
};

// "keep-pitch", "follow-speed", "remove": the names the page and the results use.
constexpr std::string_view audio_choice_name(AudioChoice choice) {
  switch (choice) {
    case AudioChoice::KeepPitch:
      return "keep-pitch";
    case AudioChoice::FollowSpeed:
      return "follow-speed";
    case AudioChoice::Remove:
      return "remove";
  }
  return "keep-pitch";
}

constexpr std::optional<AudioChoice> audio_choice_from_name(std::string_view name) {
  for (AudioChoice choice :
       {AudioChoice::KeepPitch, AudioChoice::FollowSpeed, AudioChoice::Remove}) {
    if (audio_choice_name(choice) == name) return choice;
  }
  return std::nullopt;
}

}  // namespace velora::media
