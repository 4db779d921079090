// The command table. One row per command: its exact name, whether it runs on a worker thread,
// and `prepare`, which decodes the arguments and returns the work. Rows must not run any of the
// command's own code (logging included) inside `prepare`.
#include "commands/commands.h"

#include <boost/json.hpp>

#include "core/logs.h"
#include "core/page_origin.h"
#include "core/relaunch.h"
#include "install/delta.h"
#include "install/installer.h"
#include "launch/launch_args.h"
#include "launch/multiplayer.h"
#include "launch/singleplayer.h"
#include "updater/updater.h"

namespace tovek::launcher {

namespace json = boost::json;

// Builds the one wording that bad arguments are reported in. For key "url" of "open_external_url"
// with reason "expected a string" the page gets: invalid args `url` for command
// `open_external_url`: expected a string.
std::string argument_error(const std::string& command, const std::string& key,
                           const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Looks a key up without copying it: the pointer points into `args` and is valid only as long as
// that object lives. Only presence is checked. A key holding JSON null passes, so callers test the
// type themselves.
Result<const json::value*> required_argument(const json::object& args, const std::string& command,
                                             const std::string& key) {
  const json::value* v = args.if_contains(key);
  if (!v) return Error{argument_error(command, key, "missing required key `" + key + "`")};
  return v;
}

namespace {

// A row for a command that takes no arguments.
CommandSpec no_args(std::string name, bool asynchronous, CommandWork work) {
  // Arguments the page sends anyway are ignored, not refused. The row keeps its own work and hands
  // out a copy for each request, so it can be prepared any number of times.
  return CommandSpec{std::move(name), asynchronous,
                     [work = std::move(work)](const json::object&) -> Result<CommandWork> {
                       return work;
                     }};
}

// A launch row: the `args` record is decoded in `prepare`, so a missing key or field fails before
// the launch logs anything.
template <typename Record, typename Decode, typename Launch>
CommandSpec launch_row(std::string name, Decode decode, Launch launch) {
  // Marked synchronous, so `launch` runs inside the page's message signal and the reply follows
  // when it returns. The lambda holds copies of the name and both functions because the row
  // outlives this call.
  return CommandSpec{
      name, false, [name, decode, launch](const json::object& args) -> Result<CommandWork> {
        auto v = required_argument(args, name, "args");
        if (!v) return Error{v.error()};
        // The first star unwraps the Result, the second follows the pointer into the arguments.
        // The decoder's own reason ends up in the text for key "args".
        Result<Record> record = decode(**v);
        if (!record) return Error{argument_error(name, "args", record.error())};
        // The decoded record is copied into the work, which therefore no longer depends on the
        // message it came from.
        return CommandWork{[launch, a = *record](const CommandContext&) -> CommandResult {
          auto started = launch(a);
          if (!started) return Error{started.error()};
          // A launch has nothing to report beyond having started, so the page receives {ok: true,
          // value: null}.
          return json::value(nullptr);
        }};
      }};
}

// verify_game_files and repair_game_files: asynchronous, under the installer lock (so they never
// meet an installation), with progress events like an installation's.
CommandSpec game_files_row(std::string name, bool repair) {
  // The flag `repair` picks one of two installer calls; everything around them is shared. Being
  // asynchronous keeps the window responsive while files are checked and lets pause, resume and
  // cancel still be handled on the main thread.
  return no_args(name, true, [name, repair](const CommandContext& ctx) -> CommandResult {
    append_launcher_log(name + " requested");
    InstallerLock::Guard guard(INSTALL_GAME_UPDATE_LOCK);
    // Read while the lock is held, so no other holder can change the answer in between. Returning
    // here comes before begin(), so there is no run to end.
    if (INSTALL_GAME_UPDATE_LOCK.poisoned()) return Error{"Game installer lock was poisoned."};
    ProgressSink sink;
    // Without an emitter the sink stays an empty function and the work still goes ahead, only
    // without events for the page.
    if (ctx.emit)
      sink = [emit = ctx.emit](const InstallProgress& p) { emit("install-progress", to_json(p)); };
    ProgressThrottle progress(sink);
    // begin() comes after the lock is taken, so a request still waiting its turn does not touch
    // the control shared with the run in progress.
    GAME_INSTALL_CONTROL.begin();
    auto r = repair ? repair_installed_game(&progress, &GAME_INSTALL_CONTROL)
                    : verify_installed_game(&progress, &GAME_INSTALL_CONTROL);
    // Called before the result is looked at, so a run that returned an error is ended in the same
    // way as a successful one.
    GAME_INSTALL_CONTROL.end();
    if (!r) return Error{r.error()};
    return to_json(*r);
  });
}

// Adapts a text result to a command answer: text becomes a JSON string, an error keeps its
// message.
CommandResult to_json(const Result<std::string>& r) {
  if (!r) return Error{r.error()};
  return json::value(*r);
}

}  // namespace

// Built once, on the first call, and constant from then on. The address of a row therefore stays
// valid for the rest of the process, which find_command and PreparedCommand rely on when they hand
// out pointers to rows.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      // ---- launcher host ---------------------------------------------------------------------
      no_args("launcher_version", false,
              [](const CommandContext&) -> CommandResult {
                return json::value(TOVEK_LAUNCHER_VERSION);
              }),

      no_args("launcher_log_path", false,
              [](const CommandContext&) -> CommandResult { return to_json(launcher_log_path()); }),

      no_args("relaunch_launcher", false,
              [](const CommandContext& ctx) -> CommandResult {
                append_launcher_log("relaunch_launcher requested");
                auto exe = current_executable_path();
                if (!exe) return Error{exe.error()};
                // The new process is started before this one is asked to quit. If the path lookup
                // or the start fails, the running launcher stays open and the page gets the error.
                auto started = spawn_detached(*exe);
                if (!started) return Error{"Could not restart launcher: " + started.error()};
                // The bridge queues the exit on the main loop instead of quitting here, so this
                // synchronous command can still return and have its reply sent first.
                if (ctx.request_exit) ctx.request_exit(0);
                return json::value(nullptr);
              }),

      CommandSpec{"request_attention", false,
                  [](const json::object& args) -> Result<CommandWork> {
                    std::string texts[2];
                    const char* keys[2] = {"title", "body"};
                    // Checks the title before the body and stops at the first problem. With
                    // {"title": "Ready"} alone the first pass succeeds and the second fails with:
                    // missing required key `body`.
                    for (int i = 0; i < 2; ++i) {
                      auto v = required_argument(args, "request_attention", keys[i]);
                      if (!v) return Error{v.error()};
                      if (!(*v)->is_string())
                        return Error{argument_error("request_attention", keys[i],
                                                    "expected a string")};
                      texts[i] = std::string((*v)->as_string());
                    }
                    return CommandWork{[title = texts[0], body = texts[1]](
                                           const CommandContext& ctx) -> CommandResult {
                      // False is an ordinary answer, not an error: the page gets it when no
                      // handler is set and also when the window already has the focus.
                      if (!ctx.request_attention) return json::value(false);
                      return json::value(ctx.request_attention(title, body));
                    }};
                  }},

      // An outside address (a checkout, a sign-in page, a download) for the player's browser. The
      // page cannot rely on window.open: the view drops it once the click's user activation is
      // gone (after any await). Only http and https leave the launcher.
      CommandSpec{"open_external_url", false,
                  [](const json::object& args) -> Result<CommandWork> {
                    auto v = required_argument(args, "open_external_url", "url");
                    if (!v) return Error{v.error()};
                    if (!(*v)->is_string())
                      return Error{argument_error("open_external_url", "url", "expected a string")};
                    std::string url((*v)->as_string());
                    return CommandWork{[url](const CommandContext& ctx) -> CommandResult {
                      // open_in_default_browser makes the same check but can only answer false.
                      // Checking here first gives the page an error it can tell apart from a
                      // desktop that did not take the address.
                      if (!is_browser_uri(url)) {
                        append_launcher_log("refused to open " + uri_origin_for_log(url) +
                                            " outside the launcher: only http and https "
                                            "addresses open in the browser");
                        return Error{"Only http and https addresses open in the browser."};
                      }
                      if (!ctx.open_in_browser) return json::value(false);
                      return json::value(ctx.open_in_browser(url));
                    }};
                  }},

      // ---- launcher self-update --------------------------------------------------------------
      no_args("check_launcher_update", true,
              [](const CommandContext&) -> CommandResult { return check_launcher_update(); }),

      CommandSpec{"install_launcher_update", true,
                  [](const json::object& args) -> Result<CommandWork> {
                    auto v = required_argument(args, "install_launcher_update", "version");
                    if (!v) return Error{v.error()};
                    if (!(*v)->is_string())
                      return Error{argument_error("install_launcher_update", "version",
                                                  "expected a string")};
                    // Copied out of the arguments because the work runs on a worker thread, by
                    // which time the parsed message that held them may be gone.
                    std::string version((*v)->as_string());
                    return CommandWork{[version](const CommandContext&) -> CommandResult {
                      return install_launcher_update(version);
                    }};
                  }},

      // ---- game installation -----------------------------------------------------------------
      no_args("installed_game_version", false,
              [](const CommandContext&) -> CommandResult {
                auto status = installed_game_status();
                if (!status) return Error{status.error()};
                // There are two layers here: the outer one says whether the status could be read,
                // the inner one whether a game is installed. No installed game is answered with
                // null, not with an error.
                if (!status->has_value()) return json::value(nullptr);
                return json::value((*status)->version);
              }),

      no_args("installed_game", false,
              [](const CommandContext&) -> CommandResult {
                auto status = installed_game_status();
                if (!status) return Error{status.error()};
                if (!status->has_value()) return json::value(nullptr);
                // Unwraps both layers and answers with the whole record, where
                // installed_game_version gives only its version.
                return to_json(**status);
              }),

      CommandSpec{"install_game_update", true,
                  [](const json::object& args) -> Result<CommandWork> {
                    auto v = required_argument(args, "install_game_update", "manifest");
                    if (!v) return Error{v.error()};
                    // Decoded during preparation, so a malformed manifest is refused before
                    // anything is logged or a worker thread is started.
                    auto manifest = decode_release_manifest(**v);
                    if (!manifest)
                      return Error{argument_error("install_game_update", "manifest",
                                                  manifest.error())};
                    return CommandWork{[m = std::move(*manifest)](
                                           const CommandContext& ctx) -> CommandResult {
                      append_launcher_log("install_game_update requested gameVersion=" +
                                          m.game_version);
                      InstallOptions options;
                      // The callback owns a copy of the emitter. It may be called from the worker
                      // thread, since the bridge's emitter turns the payload into text at once and
                      // posts the event to the main loop.
                      if (ctx.emit)
                        options.progress = [emit = ctx.emit](const InstallProgress& p) {
                          emit("install-progress", to_json(p));
                        };
                      // An exception leaving a thread's function would end the whole launcher, so
                      // it becomes an error reply here. Expected failures do not throw; they
                      // arrive as the error in `r`.
                      try {
                        auto r = install_game_update_blocking(m, options);
                        if (!r) return Error{r.error()};
                        return to_json(*r);
                      } catch (const std::exception& e) {
                        // The lock is poisoned by now; record the failure like a crash.
                        startup_log(std::string("panic: ") + e.what());
                        return Error{std::string("installation task failed: ") + e.what()};
                      }
                    }};
                  }},

      // ---- pause, resume and cancel of an installation; verify and repair -------------------
      // Each answers whether an installation (or repair) was running to act on.
      no_args("pause_game_install", false,
              [](const CommandContext&) -> CommandResult {
                append_launcher_log("pause_game_install requested");
                // Acts on the shared control without taking the installer lock. The run to be
                // paused holds that lock, so waiting for it would delay the request until there
                // was nothing left to pause. Resume and cancel work the same way.
                return json::value(GAME_INSTALL_CONTROL.pause());
              }),
      no_args("resume_game_install", false,
              [](const CommandContext&) -> CommandResult {
                append_launcher_log("resume_game_install requested");
                return json::value(GAME_INSTALL_CONTROL.resume());
              }),
      no_args("cancel_game_install", false,
              [](const CommandContext&) -> CommandResult {
                append_launcher_log("cancel_game_install requested");
                return json::value(GAME_INSTALL_CONTROL.cancel());
              }),
      game_files_row("verify_game_files", false),
      game_files_row("repair_game_files", true),

      // ---- game launching --------------------------------------------------------------------
      launch_row<LaunchArgs>("launch_tovek", decode_launch_args,
                 [](const LaunchArgs& a) { return launch_tovek(a); }),

      launch_row<SinglePlayerLaunchArgs>("launch_singleplayer", decode_singleplayer_launch_args,
                 [](const SinglePlayerLaunchArgs& a) { return launch_singleplayer(a); }),
  };
  return table;
}

// Compares names exactly, including case, and returns the first match, so a second row with the
// same name would never be reached. An unknown name gives null.
const CommandSpec* find_command(const std::string& name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Turns a page message into work that is ready to run, without running it. The caller then chooses
// the thread from the row's `asynchronous` flag. Each failure comes back as error text for the
// reply.
Result<PreparedCommand> prepare_command(const json::value& message) {
  const json::object* envelope = message.if_object();
  // A message that is not an object, such as the null the bridge passes for text it could not
  // parse, leaves both pointers null and is reported as malformed below.
  const json::value* name = envelope ? envelope->if_contains("command") : nullptr;
  const json::value* args = envelope ? envelope->if_contains("args") : nullptr;
  // Stands in for arguments that are absent or null, so rows always receive an object. {"command":
  // "open_external_url"} thus gets as far as its row and fails there with the missing key `url`,
  // not as a malformed message.
  static const json::object kNoArgs;
  // The order matters: `name` is tested for null before it is used. Arguments of another type,
  // such as an array or a string, are refused here.
  if (!name || !name->is_string() || (args && !args->is_object() && !args->is_null())) {
    return Error{"Malformed native command message."};
  }
  std::string command(name->as_string());
  const CommandSpec* spec = find_command(command);
  if (!spec) return Error{"Unknown native command `" + command + "`."};
  // The row only borrows the arguments for this call, so whatever its work needs later has to be
  // copied during preparation.
  auto work = spec->prepare(args && args->is_object() ? args->as_object() : kNoArgs);
  if (!work) return Error{work.error()};
  return PreparedCommand{spec, std::move(*work)};
}

// Gives every answer one of two shapes, and the page has to look at `ok` first. A command
// answering false yields {ok: true, value: false}, which is a success; only an error yields {ok:
// false, error: text}.
json::value reply_envelope(const CommandResult& result) {
  if (result) return json::object{{"ok", true}, {"value", *result}};
  return json::object{{"ok", false}, {"error", result.error()}};
}

}  // namespace tovek::launcher
