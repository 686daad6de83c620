/*
 * Turns GTK's drag signals on the web view into drag events for the page. Motion, leave, drop and
 * data handlers share one DropState per view: the first motion and the drop both request the file
 * list, and on_data() reports its arrival as "enter" or "drop" depending on `dropping`. Later
 * motions send "over", and a leave is reported from an idle callback so that a drop can still
 * cancel it. Drags that are_not file drags pass through to WebKit untouched.
 */
#include "shell/drop.hpp"

#include <string>
#include <vector>

#include "json/json.hpp"

namespace velora::shell {
namespace {

struct DropState {
  bridge::EventSink* events = nullptr;
  bool inside = false;    // a foreign drag with files is over the view
  bool dropping = false;  // its data was requested for a drop
  // The id of the queued idle callback that will report a leave; 0 when none is queued.
  guint pending_leave = 0;
  // The last pointer position from a motion or drop; events sent when the data arrives use it.
  int x = 0;
  int y = 0;
};

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// Drags that start inside the view (text, links of the page) stay WebKit's; so do drags that do
// not carry files.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  // Atoms are interned, so equal names are equal pointers and no text needs comparing.
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next)
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom()) return true;
  return false;
}

json::Json position(const DropState& state) {
  json::Json pos = json::Json::object();
  pos["x"] = state.x;
  pos["y"] = state.y;
  return pos;
}

// A null `paths` leaves the key out, while an empty list is still sent as an empty array. A
// "leave" carries no position.
void emit(DropState& state, const char* type, const std::vector<std::string>* paths) {
  json::Json payload = json::Json::object();
  payload["type"] = type;
  if (paths) payload["paths"] = *paths;
  if (std::string(type) != "leave") payload["position"] = position(state);
  state.events->emit(bridge::event::kDragDrop, payload);
}

// The id is cleared along with the source, since GLib must not be asked to remove the same source
// twice.
void cancel_pending_leave(DropState& state) {
  if (state.pending_leave) g_source_remove(state.pending_leave);
  state.pending_leave = 0;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!is_file_drag(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  state.x = x;
  state.y = y;
  cancel_pending_leave(state);
  if (!state.inside) {
    state.inside = true;
    state.dropping = false;
    // The paths come with the data; "enter" is sent when it arrives.
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    emit(state, "over", nullptr);
  }
  // The source learns from this status that a copy is accepted; without it the drag would count as
  // refused here and could not be dropped.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!state.inside || !is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before every drop: wait a turn of the loop, a drop cancels it.
  cancel_pending_leave(state);
  // `inside` stays true until this runs, so a motion that comes first cancels the leave and the
  // drag goes on without a second "enter".
  state.pending_leave = g_idle_add(
      [](gpointer d) -> gboolean {
        auto& s = *static_cast<DropState*>(d);
        s.pending_leave = 0;
        if (s.inside && !s.dropping) {
          s.inside = false;
          emit(s, "leave", nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      &state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!is_file_drag(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  cancel_pending_leave(state);
  // Set again because the queued leave may already have run and cleared it; on_data() ignores data
  // while it is false.
  state.inside = true;
  state.dropping = true;
  state.x = x;
  state.y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!state.inside || !is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // Entries that are not local file URIs yield null and are skipped. Escapes are decoded:
      // a%20b.mp4 becomes "a b.mp4".
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (state.dropping) {
    // Ends the drag for the source: TRUE reports success, and FALSE tells it not to delete the
    // originals, as this is a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    state.inside = false;
    state.dropping = false;
    emit(state, "drop", &paths);
  } else {
    emit(state, "enter", &paths);
  }
}

}  // namespace

// The view owns the state and frees it through the destroy callback, which first removes a queued
// leave that would otherwise use freed memory. `events` is kept by pointer and must outlive the
// view.
void attach_drop_handling(WebKitWebView* view, bridge::EventSink& events) {
  auto* state = new DropState{};
  state->events = &events;
  g_object_set_data_full(G_OBJECT(view), "velora-drop-state", state, [](gpointer d) {
    auto* s = static_cast<DropState*>(d);
    cancel_pending_leave(*s);
    delete s;
  });
  // Handlers connected this way run before the widget class's own, which is why stopping the
  // emission in them keeps WebKit from seeing the drag.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

// A temporary state is enough, as no drag is going on; its x and y of 0 become the position.
void deliver_opened_files(bridge::EventSink& events, const std::vector<std::string>& paths) {
  DropState state;
  state.events = &events;
  emit(state, "drop", &paths);
}

}  // namespace velora::shell
