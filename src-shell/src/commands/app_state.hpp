// The state the command handlers share: one object of each kind, owned by the program (the window
// or the host) for as long as it serves calls, and reached through the application handle.
#pragma once

#include "commands/updater.hpp"
#include "media/job.hpp"
#include "media/preview.hpp"

namespace velora {

struct AppState {
  media::ProcessManager processes;
  commands::PendingUpdate update;
  media::PreviewJobs previews;
};

}  // namespace velora
