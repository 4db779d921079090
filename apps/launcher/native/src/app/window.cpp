#include "app/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "app/bridge.h"
#include "app/browser.h"
#include "app/embedded_assets.h"
#include "app/render_environment.h"
#include "core/logs.h"
#include "core/page_origin.h"
#include "core/panic.h"

namespace tovek::launcher {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const EmbeddedAsset* asset = find_embedded_asset(path);
  std::optional<std::string> bytes;
  if (asset) bytes = decompress_asset(*asset);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* copy = new std::string(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      copy->data(), static_cast<gssize>(copy->size()),
      [](gpointer) {});  // freed with the response below
  g_object_set_data_full(G_OBJECT(stream), "tovek-bytes", copy,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime);
  // Also as a header, so fetch() callers see the type (the response takes the headers).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Local storage and other site data persist below the data root, so the page's stored session
// survives restarts. Without a data root (no HOME) the data lives in memory only.
WebKitWebsiteDataManager* make_data_manager() {
  auto root = data_root();
  if (!root) return webkit_website_data_manager_new_ephemeral();
  std::string data = *root + "/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/com.tovek.launcher/webview";
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
#ifdef TOVEK_DEVELOPER_TOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // The launcher's page is forms, lists and small animations; compositing on the GPU buys little
  // and costs ~75 MB in the web process (more under a software GL renderer).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void open_in_browser(const char* uri) { open_in_default_browser(uri ? uri : ""); }

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// The view never leaves the launcher's own page: a navigation of any frame to another address is
// refused, and a new window (window.open, a link with a target) goes to the browser instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = request_uri(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (uri && is_launcher_page_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    append_launcher_log("refused navigation to " + uri_origin_for_log(uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open(): no second view ever exists; an http(s) address opens in the browser.
GtkWidget* create_window(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_in_browser(request_uri(action));
  return nullptr;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

struct Shell {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int exit_status = 0;
};

}  // namespace

int run(int argc, char** argv) {
  // Remote automation (WebDriver) is only switched on for a process started with --automation;
  // a normal start (and a relaunch, which passes no arguments) never accepts it.
  const bool automation = has_flag(argc, argv, "--automation");
  apply_render_environment_defaults();
  if (!gtk_init_check(&argc, &argv)) {
    panic("error while running Tovek launcher: cannot open the display");
  }

  WebKitWebsiteDataManager* data_manager = make_data_manager();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(context, kLauncherScheme, serve_asset, nullptr, nullptr);
  // One page that never navigates away: no back/forward or large memory caches needed.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  Shell shell;
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(shell.window, "main");
  gtk_window_set_title(GTK_WINDOW(shell.window), "Tovek");
  gtk_window_set_default_size(GTK_WINDOW(shell.window), 1280, 800);
  GdkGeometry geometry{};
  geometry.min_width = 960;
  geometry.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_object_add_weak_pointer(G_OBJECT(shell.window), reinterpret_cast<gpointer*>(&shell.window));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = make_settings();
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);

  auto bridge = attach_bridge(content, shell.view, [&shell](int status) {
    shell.exit_status = status;
    gtk_main_quit();
  });
  g_object_unref(content);

  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "tovek-launcher");
          webkit_application_info_set_version(info, 0, 2, 3);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> GtkWidget* {
                             return GTK_WIDGET(view);
                           }),
                           data);
        }),
        shell.view);
  }

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(shell.view, "create", G_CALLBACK(create_window), nullptr);

  // window.close() from the page (or an automation client) closes the launcher.
  g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), shell.window);
  // A session logout or `kill` ends the launcher through the same path as closing the window.
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);

  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  webkit_web_view_load_uri(shell.view, kLauncherPageUri);
  gtk_widget_show_all(shell.window);
  gtk_main();

  // Tear the web view and its context down so the network process writes out pending site data
  // (local storage) before the process ends.
  if (shell.window) gtk_widget_destroy(shell.window);
  g_object_unref(context);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  return shell.exit_status;
}

}  // namespace tovek::launcher
