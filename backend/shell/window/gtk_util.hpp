// Small helpers shared by the window code: owners for GLib allocations and
// the hop onto the GTK main thread. Private to backend/shell/window.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>

namespace halvo::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Runs `task` on the GTK main thread: at once when the caller already runs
// the default main context, otherwise from the main loop. Safe from any
// thread. A task queued after the loop has stopped never runs (it is freed
// with the process); tasks therefore capture only what stays valid.
inline void invokeOnMain(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace halvo::gtk
