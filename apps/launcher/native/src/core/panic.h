// Process-wide failure handler.
//
// After install_panic_handler(), an uncaught C++ exception (std::terminate) or a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on any thread writes one "panic: {description}" line
// to the startup log instead of the default report on standard error, then ends the process.
// The signal path is async-signal-safe: the log path is resolved at install time and the line is
// formatted without allocation.
#pragma once

#include <source_location>
#include <string>

namespace tovek::launcher {

void install_panic_handler();

// Records "panic: {file}:{line}:{column}:\n{message}" in the startup log and ends the process
// with status 101. For failures the program cannot continue from (the shell cannot start).
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

}  // namespace tovek::launcher
