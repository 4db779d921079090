// The page ↔ native command bridge of the launcher window.
//
// Page side (see BRIDGE.md beside the sources for the full contract):
//   - global flag `window.__TOVEK_DESKTOP__ === true`, defined before any page script runs;
//   - `await window.webkit.messageHandlers.tovek.postMessage({command, args})` resolves to
//     {ok: true, value} or {ok: false, error: "text"};
//   - native events arrive as `CustomEvent("tovek:" + name, {detail: payload})` on `window`.
//
// Threading: attach() and everything it registers run on the GTK main thread. Synchronous
// commands run inside the message signal, one at a time; asynchronous ones run on their own
// worker thread and their replies are posted back to the main loop. Workers never touch GTK or
// WebKit objects. Replies and events carry JSON text that the page parses; nothing coming from a
// command is ever evaluated as script.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace tovek::launcher {

class Bridge;

// Installs the flag script and the message handler on `manager` and returns the bridge, which
// must outlive the main loop. `request_exit` runs on the main thread.
std::shared_ptr<Bridge> attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                                      std::function<void(int status)> request_exit);

}  // namespace tovek::launcher
