#include "app/attention.h"

#include <gio/gio.h>

#include "core/logs.h"

namespace tovek::launcher {

namespace {

constexpr const char* kApplicationId = "com.tovek.launcher";
constexpr const char* kNotificationId = "tovek-attention";

// The GApplication that notifications are sent as. The window is not a GtkApplication window, so
// a non-unique application is registered for this alone, on first use. Null when registration
// failed (no session bus, for example); the failure is logged once.
GApplication* notifier() {
  static GApplication* application = [] {
    GApplication* app = g_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
      append_launcher_log(std::string("desktop notifications unavailable: ") +
                          (error ? error->message : "registration failed"));
      g_clear_error(&error);
      g_object_unref(app);
      return static_cast<GApplication*>(nullptr);
    }
    return app;
  }();
  return application;
}

gboolean clear_urgency(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;  // let the window handle its focus as usual
}

}  // namespace

bool request_window_attention(GtkWindow* window, const std::string& title,
                              const std::string& body) {
  if (!window || gtk_window_is_active(window)) return false;

  gtk_window_set_urgency_hint(window, TRUE);
  if (!g_object_get_data(G_OBJECT(window), "tovek-urgency-clear")) {
    g_signal_connect(window, "focus-in-event", G_CALLBACK(clear_urgency), nullptr);
    g_object_set_data(G_OBJECT(window), "tovek-urgency-clear", GINT_TO_POINTER(1));
  }

  if (GApplication* app = notifier()) {
    GNotification* notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, body.c_str());
    g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_HIGH);
    g_application_send_notification(app, kNotificationId, notification);
    g_object_unref(notification);
  }
  return true;
}

}  // namespace tovek::launcher
