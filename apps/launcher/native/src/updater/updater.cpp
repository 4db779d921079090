#include "updater/updater.h"

namespace tovek::launcher {

UpdaterSettings default_updater_settings() { return {}; }
Result<std::optional<LauncherUpdate>> check_for_update(const UpdaterSettings&) {
  return Error{"not yet available"};
}
Result<Unit> download_and_install(const UpdaterSettings&, const LauncherUpdate&) {
  return Error{"not yet available"};
}
Result<boost::json::value> check_launcher_update() { return Error{"not yet available"}; }
Result<boost::json::value> install_launcher_update(const std::string&) {
  return Error{"not yet available"};
}

}  // namespace tovek::launcher
