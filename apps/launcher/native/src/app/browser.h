// Handing outside addresses to the desktop's default browser. GIO only; call on the GTK main thread.
#pragma once

#include <string>

namespace tovek::launcher {

// Opens an http(s) address in the default browser; anything else is refused. Answers whether the
// desktop took it. The launcher log names only the scheme and host: the rest of the address can
// carry a sign-in attempt or a payment session.
bool open_in_default_browser(const std::string& uri);

}  // namespace tovek::launcher
