// Running work on the GTK thread.
#pragma once

#include <functional>

namespace velora::shell {

// Queues `work` to run once on the GTK main loop; callable from any thread.
void on_main_thread(std::function<void()> work);

}  // namespace velora::shell
