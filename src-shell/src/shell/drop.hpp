// Files dragged from other applications onto the window. WebKit's HTML5 drop events never carry
// file paths, so the shell handles such drags itself, before WebKit does, and tells the page with
// "velora://drag-drop" events: {"type":"enter","paths":[...],"position":{x,y}},
// {"type":"over","position":{x,y}}, {"type":"drop","paths":[...],"position":{x,y}} and
// {"type":"leave"}. A dropped file is never opened by the web view.
#pragma once

#include <webkit2/webkit2.h>

#include "bridge/events.hpp"

namespace velora::shell {

inline constexpr const char* kDragDropEvent = "velora://drag-drop";

// Connects the drag handlers to the view; they live as long as the view.
void attach_drop_handling(WebKitWebView* view, bridge::EventSink& events);

}  // namespace velora::shell
