/*
 * Turns uncaught exceptions, fatal signals and explicit panic() calls into a startup log entry
 * before the process ends. install_panic_handler() prepares what a signal handler cannot safely
 * obtain later: the log path, its folder and a spare stack. Exceptions and panic() go through
 * startup_log() and end with status 101, while signals use a separate allocation-free path and end
 * the process by the signal itself.
 */
#include "core/panic.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <typeinfo>

#include <cxxabi.h>

#include "core/logs.h"

namespace tovek::launcher {

namespace {

constexpr int kPanicExitStatus = 101;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Resolved once at install time so the signal handler only needs open/write/close.
char g_startup_log_path[4096];

// Appends the decimal form of `v` to buf at *len (no allocation).
void put_u64(char* buf, size_t cap, size_t* len, uint64_t v) {
  // 20 digits hold the largest uint64_t, 18446744073709551615. They are produced last digit first,
  // so the second loop copies them backwards; do/while makes 0 print as "0".
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 20);
  while (n > 0 && *len < cap) buf[(*len)++] = digits[--n];
}

void put_str(char* buf, size_t cap, size_t* len, const char* s) {
  while (*s && *len < cap) buf[(*len)++] = *s++;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "fatal signal";
  }
}

// Keep this to async-signal-safe calls: the crash may have interrupted malloc or a held lock, so
// std::string and startup_log() could deadlock here. The signal is blocked while its handler runs,
// so the final raise() takes effect when the handler returns.
void on_fatal_signal(int sig) {
  if (g_startup_log_path[0] != '\0') {
    char line[256];
    size_t len = 0;
    uint64_t millis = 0;
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) {
      millis = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    }
    put_str(line, sizeof line, &len, "[");
    put_u64(line, sizeof line, &len, millis);
    put_str(line, sizeof line, &len, "] panic: fatal signal ");
    put_str(line, sizeof line, &len, signal_name(sig));
    if (len < sizeof line) line[len++] = '\n';
    int fd = ::open(g_startup_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ssize_t ignored = ::write(fd, line, len);
      (void)ignored;
      ::close(fd);
    }
  }
  // Re-raise with the default action so the exit status still tells what happened. The handler
  // was installed with SA_RESETHAND, so the default is already back in place.
  ::raise(sig);
}

std::string current_exception_description() {
  // An exception_ptr reveals nothing about its object, so it is rethrown and caught again to reach
  // the type and what().
  std::exception_ptr ex = std::current_exception();
  if (!ex) return "terminate called without an active exception";
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return std::string("uncaught exception of type ") + typeid(e).name() + "\n" + e.what();
  } catch (...) {
    // Reached for objects not derived from std::exception. The name is the ABI's mangled form, so
    // `throw 42` is logged as type "i".
    const std::type_info* t = abi::__cxa_current_exception_type();
    return std::string("uncaught exception of type ") + (t ? t->name() : "unknown");
  }
}

[[noreturn]] void on_terminate() {
  startup_log("panic: " + current_exception_description());
  // _Exit runs no atexit handlers or static destructors, which could block on threads that are
  // still running. Unlike abort() it raises no SIGABRT, so on_fatal_signal() adds no second entry.
  std::_Exit(kPanicExitStatus);
}

}  // namespace

void install_panic_handler() {
  g_startup_log_path[0] = '\0';
  if (const char* home = std::getenv("HOME")) {
    std::string dir = std::string(home) + "/.local/share/com.tovek.launcher/logs";
    std::string path = dir + "/tovek-launcher-startup.log";
    // The strict comparison leaves room for the terminating NUL. A longer path leaves the buffer
    // empty, and on_fatal_signal() then skips logging but still re-raises.
    if (path.size() < sizeof g_startup_log_path) {
      std::error_code ec;
      // Done now because the handler can create the file but not its folders. An error is ignored;
      // the later open would simply fail.
      std::filesystem::create_directories(dir, ec);
      std::memcpy(g_startup_log_path, path.c_str(), path.size() + 1);
    }
  }
  std::set_terminate(on_terminate);

  // An alternate stack lets the handler run after a stack overflow on the main thread.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  // The alternate stack belongs to the calling thread alone; other threads do not inherit it.
  sigaltstack(&ss, nullptr);

  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

void panic(const std::string& message, std::source_location where) {
  startup_log("panic: " + std::string(where.file_name()) + ":" + std::to_string(where.line()) +
              ":" + std::to_string(where.column()) + ":\n" + message);
  std::_Exit(kPanicExitStatus);
}

}  // namespace tovek::launcher
