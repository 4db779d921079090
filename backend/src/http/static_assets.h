// Serves the files of one folder for the paths outside the API (the built user interface).
// GET and HEAD only; paths that would leave the folder are refused; a folder path serves its
// index.html.
#pragma once

#include <filesystem>

#include "http/types.h"

namespace tovek::http {

class StaticAssets {
 public:
  explicit StaticAssets(std::filesystem::path root);
  HttpResponse serve(const HttpRequest& request) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tovek::http
