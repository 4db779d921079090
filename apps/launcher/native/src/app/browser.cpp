/*
 * Checks that an address may go to the browser, hands it to the desktop through GIO and logs the
 * outcome. True means that GIO reported a successful launch, not that a page has loaded.
 */
#include "app/browser.h"

#include <gio/gio.h>

#include "core/logs.h"
#include "core/page_origin.h"

namespace tovek::launcher {

bool open_in_default_browser(const std::string& address) {
  if (!is_browser_uri(address)) {
    append_launcher_log("refused to open " + uri_origin_for_log(address) +
                        " outside the launcher: only http and https addresses open in the browser");
    return false;
  }
  // Stays null on success, so only the failure branch has an error to free.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    // GIO's reason may quote the whole address; then only the origin is logged.
    std::string reason = error ? error->message : "unknown error";
    if (reason.find(address) != std::string::npos) reason = "no browser could take it";
    append_launcher_log("could not open " + uri_origin_for_log(address) + " in the browser: " +
                        reason);
    g_clear_error(&error);
    return false;
  }
  append_launcher_log("opened " + uri_origin_for_log(address) + " in the browser");
  return true;
}

}  // namespace tovek::launcher
