// Process environment for the window's rendering, set once before GTK and WebKit start.
#pragma once

namespace tovek::launcher {

// Defaults that keep the GPU stack (Mesa's GL drivers and LLVM) out of the launcher process and
// its WebKit helper processes, which inherit the environment. The window renders on the CPU
// anyway (hardware acceleration is off), so loading a GL driver only costs start-up time and
// tens of MB per process. A variable the user has already set is left as it is, so each default
// can be overridden from the outside. Games started by the launcher do not inherit these defaults.
//
// Call from the main thread before gtk_init and before any other thread starts (it calls setenv).
void apply_render_environment_defaults();

}  // namespace tovek::launcher
