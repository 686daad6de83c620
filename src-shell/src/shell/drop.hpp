// Files dragged from other applications onto the window. WebKit's HTML5 drop events never carry
// file paths, so the shell handles such drags itself, before WebKit does, and tells the page with
// "velora://drag-drop" events: {"type":"enter","paths":[...],"position":{x,y}},
// {"type":"over","position":{x,y}}, {"type":"drop","paths":[...],"position":{x,y}} and
// {"type":"leave"}. A dropped file is never opened by the web view.
//
// Files opened with Velora (given on its command line, by a file manager or by a later start that
// handed them over) reach the page the same way, as one "drop" with the files' absolute paths and
// the position {"x":0,"y":0}, so the page imports them exactly as dropped files. Like every event
// it is held until the page says it listens.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "bridge/events.hpp"

namespace velora::shell {

// Connects the drag handlers to the view; they live as long as the view.
void attach_drop_handling(WebKitWebView* view, bridge::EventSink& events);

// Hands files opened with Velora to the page as a drop.
void deliver_opened_files(bridge::EventSink& events, const std::vector<std::string>& paths);

}  // namespace velora::shell
