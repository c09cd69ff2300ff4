// Files dragged in from the desktop: see file_drop.h.
#include "app/file_drop.h"

#include "contract/events.h"
#include "util/json.h"
#include "util/log.h"

namespace pelko::app {

namespace {
// Interned as a static string, so external_file_drag can compare the atoms by value.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }
}  // namespace

// The view gets a reference of its own, so view_ stays valid for the disconnect in the destructor.
// All four handlers get this object as their user data.
DesktopFileDrop::DesktopFileDrop(WebKitWebView* view, Emit emit)
    : view_(retain(view)), emit_(std::move(emit)) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(&DesktopFileDrop::on_drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&DesktopFileDrop::on_drag_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&DesktopFileDrop::on_drag_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&DesktopFileDrop::on_drag_data), this);
}

// Disconnecting by data removes exactly the four handlers connected above. leave_check_ is
// destroyed after this body, and that also removes a leave check that is still queued.
DesktopFileDrop::~DesktopFileDrop() { g_signal_handlers_disconnect_by_data(view_.get(), this); }

// A source widget means the drag started in this process, which is the page. Any other drag counts
// only if it offers text/uri-list.
bool DesktopFileDrop::external_file_drag(GdkDragContext* ctx) const {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // a drag inside the page
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// GTK gives logical pixels. On a scale-2 screen, (100, 40) becomes {"x":200,"y":80}.
std::string DesktopFileDrop::position_json(int x, int y) const {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(view_.get()));
  return json::dump_compact(json::Value{{"x", x * s}, {"y", y * s}});
}

gboolean DesktopFileDrop::on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                         guint time, gpointer self_ptr) {
  auto* self = static_cast<DesktopFileDrop*>(self_ptr);
  // Returning FALSE lets the signal go on to WebKit.
  if (!self->external_file_drag(ctx)) return FALSE;  // WebKit's own handling
  self->x_ = x;
  self->y_ = y;
  self->leave_pending_ = false;
  // Clearing dropping_ makes the data that arrives answer as "enter", not as a drop.
  if (!self->active_) {
    // The paths are known only once the data arrives; "enter" is sent from there.
    self->active_ = true;
    self->dropping_ = false;
    gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  } else {
    self->emit_(contract::kWindowDragOver, "{\"position\":" + self->position_json(x, y) + "}");
  }
  // Returning TRUE claims the motion, so WebKit does not treat the drag as its own.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void DesktopFileDrop::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self_ptr) {
  auto* self = static_cast<DesktopFileDrop*>(self_ptr);
  if (!self->active_) return;
  // Stops WebKit from seeing the leave of a drag it never saw.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends "leave" just before "drop" as well: decide once the drop had its chance.
  self->leave_pending_ = true;
  // set() cancels an earlier check that is still queued, so at most one is pending.
  self->leave_check_.set(g_idle_add(&DesktopFileDrop::emit_leave_later, self));
}

gboolean DesktopFileDrop::emit_leave_later(gpointer self_ptr) {
  auto* self = static_cast<DesktopFileDrop*>(self_ptr);
  self->leave_check_.ran();
  // A motion or a drop that came before this idle ran has cleared leave_pending_ or set dropping_,
  // and then no "leave" is sent.
  if (self->leave_pending_ && !self->dropping_) {
    self->leave_pending_ = false;
    self->active_ = false;
    self->emit_(contract::kWindowDragLeave, "null");
  }
  return G_SOURCE_REMOVE;
}

gboolean DesktopFileDrop::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                       guint time, gpointer self_ptr) {
  auto* self = static_cast<DesktopFileDrop*>(self_ptr);
  // A drop that arrives without a motion before it is still taken when it is an outside file drag.
  if (!self->active_ && !self->external_file_drag(ctx)) return FALSE;
  self->active_ = true;
  self->dropping_ = true;
  self->leave_pending_ = false;
  self->x_ = x;
  self->y_ = y;
  // on_drag_data sees dropping_ and answers with the drop event.
  gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  return TRUE;
}

void DesktopFileDrop::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                                   GtkSelectionData* data, guint, guint time, gpointer self_ptr) {
  auto* self = static_cast<DesktopFileDrop*>(self_ptr);
  if (!self->active_) return;  // not ours: WebKit asked for it
  g_signal_stop_emission_by_name(widget, "drag-data-received");

  json::Value paths = json::Value::array();
  PELKO_LOG(LogLevel::Debug, "app",
            "drag data: " + std::to_string(gtk_selection_data_get_length(data)) + " bytes");
  // Returns null when the data is not a URI list. URIs that g_filename_from_uri cannot turn into a
  // local path are skipped, so paths may be empty.
  if (GStrv uris{gtk_selection_data_get_uris(data)}) {
    for (gchar** u = uris.get(); *u; ++u) {
      if (GChars file{g_filename_from_uri(*u, nullptr, nullptr)}) {
        // Paths are shown and passed on as text; a name that is not UTF-8 is converted
        // the way GLib shows file names.
        GChars display{g_filename_display_name(file.get())};
        paths.push_back(display.get());
      }
    }
  }
  // Uses the position stored from the last motion or the drop; this signal's own coordinates are
  // ignored.
  std::string position = self->position_json(self->x_, self->y_);
  if (self->dropping_) {
    // Reports success and asks the source not to delete its data.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    self->active_ = false;
    self->dropping_ = false;
    self->emit_(contract::kWindowDragDrop, "{\"paths\":" + json::dump_compact(paths) + ",\"position\":" + position + "}");
  } else {
    self->emit_(contract::kWindowDragEnter, "{\"paths\":" + json::dump_compact(paths) + ",\"position\":" + position + "}");
  }
}

}  // namespace pelko::app
