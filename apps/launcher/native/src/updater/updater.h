// Launcher self-update: ask the service whether a newer launcher exists, download it, verify its
// minisign signature against the build's public key, and install it in place of the running
// executable (or hand a Debian package to the system's package tool).
//
// Threading: every function here blocks on the network or the disk; call from a worker thread.
// The pending-update slot used by the command-level functions is guarded by a mutex.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "core/result.h"

namespace tovek::launcher {

struct UpdaterSettings {
  // Endpoint template with "{{target}}" and "{{current_version}}" placeholders.
  std::string endpoint_template;
  // Base64 of a minisign public-key file (untrusted comment line + key line).
  std::string public_key;
  std::string target = "linux-x86_64";
  std::string current_version;
  // The file replaced by an install; empty means the running executable.
  std::string executable_path;
  // Command used to install a Debian package with elevation; the package path is appended.
  std::string deb_installer = "/usr/bin/pkexec /usr/bin/apt-get install -y --reinstall";
  long timeout_seconds = 60;
};

// The service's API base URL: the environment variable TOVEK_API_BASE_URL when it is set and not
// empty (a local service, the desktop tests), else the build setting of the same name.
std::string launcher_api_base_url();

// The build's settings: launcher_api_base_url() + "/updates/launcher/{{target}}/{{current_version}}",
// TOVEK_UPDATER_PUBKEY, this build's version, the running executable.
UpdaterSettings default_updater_settings();

struct LauncherUpdate {
  std::string version;
  std::string current_version;
  std::string date;  // the answer's pub_date
  std::string body;  // the answer's notes
  std::string url;
  std::string signature;  // base64 of the minisign signature file; may be empty
};

// GET the endpoint. 204, or a version not newer than the running one: nullopt. Errors: transport
// failures, non-2xx statuses, malformed answers, no entry for our target.
Result<std::optional<LauncherUpdate>> check_for_update(const UpdaterSettings& settings);

// Downloads `update.url`, verifies it, installs it. Nothing on disk changes unless the signature
// verifies. A self-contained executable replaces settings.executable_path atomically (rename in
// the same folder, mode 0755); a ".deb" URL goes to settings.deb_installer.
Result<Unit> download_and_install(const UpdaterSettings& settings, const LauncherUpdate& update);

// Bridge-level operations with the build's settings. check_launcher_update answers null or
// {version, currentVersion, date, body} and remembers the update; install_launcher_update installs
// the remembered update whose version is `version` and answers null.
Result<boost::json::value> check_launcher_update();
Result<boost::json::value> install_launcher_update(const std::string& version);

}  // namespace tovek::launcher
