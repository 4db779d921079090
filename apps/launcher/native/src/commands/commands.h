// The native command surface: the table the bridge dispatches on.
//
// A command is selected by exact name. Its JSON arguments are decoded by `prepare` before any of
// the command's own code runs: a missing key or a value of the wrong type fails the call with an
// argument-decoding error and nothing else happens (not even a log line). `prepare` returns the
// work to run; the bridge runs it on the GTK main thread for synchronous commands, one at a time,
// or on a worker thread for asynchronous ones, and sends its result back to the page.
#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovek::launcher {

using CommandResult = Result<boost::json::value>;

// What a running command may use besides its arguments.
struct CommandContext {
  // Sends an event to the page (for example install progress). Callable from any thread; the
  // bridge forwards it through the GTK main loop. May be empty in tests.
  //
  // Page side: emit("install-progress", {...}) arrives as
  //   window.dispatchEvent(new CustomEvent("tovek:install-progress", {detail: {...}}))
  // i.e. the DOM event type is "tovek:" + event and `detail` is the payload as a plain JS value
  // (it travels as JSON and is parsed by the page, never evaluated). Events emitted before the
  // page has loaded are dropped; delivery order from one thread is preserved.
  std::function<void(const std::string& event, const boost::json::value& payload)> emit;
  // Asks the shell to end the application with the given status (used by relaunch_launcher).
  std::function<void(int status)> request_exit;
  // Asks for the player's attention (desktop notification and urgency hint) unless the window
  // has the focus; answers whether it did. Main thread only; may be empty in tests.
  std::function<bool(const std::string& title, const std::string& body)> request_attention;
  // Hands an http(s) address to the desktop's default browser; answers whether the desktop took
  // it. Logs the address by scheme and host only. Main thread only; may be empty in tests.
  std::function<bool(const std::string& uri)> open_in_browser;
};

using CommandWork = std::function<CommandResult(const CommandContext&)>;

struct CommandSpec {
  std::string name;
  bool asynchronous = false;  // true: runs on a worker thread, never touches GTK
  std::function<Result<CommandWork>(const boost::json::object& args)> prepare;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(const std::string& name);

// One message from the page: {"command": NAME, "args": {...}} ("args" may be absent or null).
// Selects the row and decodes the arguments; nothing of the command runs here. Errors: a malformed
// envelope, an unknown name, or the row's argument-decoding error.
struct PreparedCommand {
  const CommandSpec* spec = nullptr;
  CommandWork work;
};
Result<PreparedCommand> prepare_command(const boost::json::value& message);

// The reply sent to the page: {"ok": true, "value": V} or {"ok": false, "error": TEXT}.
boost::json::value reply_envelope(const CommandResult& result);

// Argument-decoding helpers shared by the table's rows. Error texts name the command and key, e.g.
// "invalid args `args` for command `launch_tovek`: missing field `mode`".
std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& reason);

// The value under `key`, or the argument-decoding error for a missing key.
Result<const boost::json::value*> required_argument(const boost::json::object& args,
                                                   const std::string& command,
                                                   const std::string& key);

}  // namespace tovek::launcher
