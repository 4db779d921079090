// The main window and its web view. Call on the GTK main thread only.
#pragma once

namespace tovek::launcher {

// Builds the application, shows the window "main" and runs the GTK main loop until it quits.
// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace tovek::launcher
