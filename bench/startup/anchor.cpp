// The start-up benchmark's anchor: the least a WebKitGTK window can do to
// answer one bridge call. A GTK window with one web view loads a tiny page
// from a custom scheme; the page's script at once POSTs a call to that scheme
// with fetch(), and the native side answers it on the spot.
//
// It is configured like the launcher where the platform demands it (sandboxed
// web process, no hardware acceleration, secure CORS-enabled scheme, same
// window size) and bare everywhere else: no embedded frontend, no worker
// threads, no application start-up.
//
// When the answer has been handed to WebKit it appends the same line the
// launcher's test hook writes, {"native":"first-bridge-reply","unix_ns":N},
// to the file named by BENCH_REPLY_OUT. It then keeps the page up (so its
// memory can be measured) until SIGTERM or SIGINT, or 60 seconds pass.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>anchor</title></head>
<body style="background:#0f1012;color:#ddd;font:16px sans-serif">
<p id="answer">waiting</p>
<script>
fetch("/_halvo/ipc", {
  method: "POST",
  headers: { "Content-Type": "application/json", "X-Halvo-Key": "anchor" },
  body: JSON.stringify({ method: "Version", args: [] }),
}).then((r) => r.json()).then((b) => { document.getElementById("answer").textContent = b.result; });
</script>
</body></html>)";

constexpr std::string_view kReply = R"({"result":"3.10"})";

void noteReply() {
    const char* out = std::getenv("BENCH_REPLY_OUT");
    if (!out) return;
    auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    if (std::FILE* file = std::fopen(out, "a")) {
        std::fprintf(file, "{\"native\":\"first-bridge-reply\",\"unix_ns\":%lld}\n",
                     static_cast<long long>(now.count()));
        std::fclose(file);
    }
}

void answer(WebKitURISchemeRequest* request, std::string_view body, const char* type) {
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void onRequest(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path != "/_halvo/ipc") return answer(request, kPage, "text/html");
    // Read the call like a real bridge would, then answer it.
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[4096];
        gsize read = 0;
        g_input_stream_read_all(body, buffer, sizeof buffer, &read, nullptr, nullptr);
        g_object_unref(body);
    }
    answer(request, kReply, "application/json");
    static bool first = true;
    if (first) noteReply();
    first = false;
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "bench", onRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect_swapped(window, "delete-event", G_CALLBACK(quit), loop);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://anchor/index.html");

    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_timeout_add_seconds(60, quit, loop);
    g_main_loop_run(loop);

    gtk_widget_destroy(window);
    g_object_unref(settings);
    g_object_unref(context);
    g_main_loop_unref(loop);
    return 0;
}
