// RAII owners for the GLib, GObject and WebKit handles of the window program: each owner
// gives back exactly the one reference (or the memory) it holds when it goes, so nothing
// in src/app releases such a handle by hand.
//
//   auto settings = adopt(webkit_settings_new());   // takes over the reference a _new() gave
//   auto kept = retain(widget);                      // adds a reference of its own
//   GChars text(g_strdup("..."));                    // g_free
//   MainLoopSource idle; idle.set(g_idle_add(...));  // removed unless it already ran
//
// Main thread only, like the objects they hold.
#pragma once

#include <glib-object.h>

#include <memory>

namespace pelko::app {

template <typename T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Takes over a reference the caller owns (the result of a *_new() or a "transfer full" call).
template <typename T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}

// Adds a reference of its own (for an object the caller does not own).
template <typename T>
GObjectPtr<T> retain(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<gchar, GFreeDeleter>;

struct GStrvDeleter {
  void operator()(gchar** p) const { g_strfreev(p); }
};
using GStrv = std::unique_ptr<gchar*, GStrvDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// One source on the main loop (an idle or a timeout callback) that its owner removes when
// it goes. The callback calls ran() first thing, so a source that already ran is not
// removed twice.
class MainLoopSource {
 public:
  MainLoopSource() = default;
  ~MainLoopSource() { cancel(); }
  MainLoopSource(const MainLoopSource&) = delete;
  MainLoopSource& operator=(const MainLoopSource&) = delete;

  bool pending() const { return id_ != 0; }
  // Takes the id of a newly added source (cancelling the one held before).
  void set(guint id) {
    cancel();
    id_ = id;
  }
  // Called by the source's callback when it returns G_SOURCE_REMOVE.
  void ran() { id_ = 0; }
  void cancel() {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }

 private:
  guint id_ = 0;
};

}  // namespace pelko::app
