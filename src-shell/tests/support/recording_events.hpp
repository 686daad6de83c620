// An event sink that keeps every event, for tests of code that emits progress.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/events.hpp"
#include "json/json.hpp"
#include "media/progress.hpp"

namespace velora::test {

class RecordingEvents : public bridge::EventSink {
 public:
  void emit(std::string_view name, const json::Json& payload) override {
    std::function<void(const json::Json&)> hook;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
      hook = hook_;
    }
    if (hook) hook(payload);
  }

  // Called (outside the lock) with the payload of every later event.
  void on_event(std::function<void(const json::Json&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  // The payloads of the events with this name, in the order they were sent.
  std::vector<json::Json> payloads(const std::string& name = "process-progress") const {
    std::lock_guard lock(mutex_);
    std::vector<json::Json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

  // The names of all events, in the order they were sent.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.first);
    return out;
  }

  bridge::AppHandle app() { return bridge::AppHandle{this, nullptr, nullptr}; }

  // A progress sink that records each event as the page would receive it.
  media::ProgressSink progress() {
    return [this](const media::ProcessProgress& progress) {
      emit(bridge::event::kProcessProgress, progress.to_json());
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json::Json>> events_;
  std::function<void(const json::Json&)> hook_;
};

// Writes an executable shell script and returns its path.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  namespace fs = std::filesystem;
  fs::create_directories(path.parent_path());
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(("#!/bin/sh\n" + body + "\n").c_str(), file);
    std::fclose(file);
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

}  // namespace velora::test
