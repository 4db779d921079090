#include "app/render_environment.h"

#include <glib.h>

#include "core/launcher_environment.h"

namespace tovek::launcher {

namespace {

// Whether the machine has a DRM render node (a GPU that user space may render with).
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

}  // namespace

void apply_render_environment_defaults() {
  // GTK would otherwise probe GLX while opening the display, which loads the GL driver.
  set_launcher_default("GDK_GL", "disable");
  // The DMA-BUF renderer only serves accelerated compositing, which the window never uses; with
  // it on, creating the web view initialises EGL in this process.
  set_launcher_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Without a render node WebKit asks EGL for one when it starts the web process, which loads
  // Mesa's software renderer (with LLVM) into this process just to learn there is none. Naming a
  // device that does not exist gives the same answer without loading anything. With a real GPU
  // the probe finds its node and WebKit's own choice stands.
  if (!has_render_node()) set_launcher_default("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none");
  // The page is forms and lists; the JavaScript interpreter draws it as fast as the JIT does, and
  // the web process keeps ~10 MB less without the JIT's code and data.
  set_launcher_default("JSC_useJIT", "false");
}

}  // namespace tovek::launcher
