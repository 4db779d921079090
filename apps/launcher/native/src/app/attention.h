// Drawing the player's attention to the launcher window while they look elsewhere: a desktop
// notification (through GIO) and the window's urgency hint. Call on the GTK main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tovek::launcher {

// Does nothing and answers false when `window` has the focus (or is gone). Otherwise sets its
// urgency hint (cleared again when it gains the focus), sends one notification with `title` and
// `body` (a newer one replaces an older one still shown) and answers true. A desktop without a
// notification service still gets the urgency hint; that failure is only logged.
bool request_window_attention(GtkWindow* window, const std::string& title, const std::string& body);

}  // namespace tovek::launcher
