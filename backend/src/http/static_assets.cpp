/*
 * Maps a request path to a file below the root and answers with its whole content. The path is cut
 * at the query, percent-decoded, joined to the root part by part, resolved through symlinks and
 * compared with the root again before the file is opened.
 */
#include "http/static_assets.h"

#include <boost/url/pct_string_view.hpp>
#include <fstream>
#include <sstream>

namespace tovek::http {

namespace fs = std::filesystem;

namespace {

std::string_view contentType(const fs::path& file) {
  const std::string ext = file.extension().string();
  // The match is case-sensitive: ".PNG" falls through to the generic binary type.
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".ogg") return "audio/ogg";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

HttpResponse plain(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

}  // namespace

StaticAssets::StaticAssets(fs::path root) {
  std::error_code ec;
  // The root is resolved here because serve() compares it with fully resolved file paths; a root
  // reached through a symlink would otherwise match none of them.
  root_ = fs::weakly_canonical(root, ec);
  if (ec) root_ = std::move(root);
}

HttpResponse StaticAssets::serve(const HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD") return plain(405, "Method not allowed.");
  std::string_view raw = request.target;
  // Without a "?" find gives npos and the whole target is kept. Cutting before decoding keeps an
  // encoded "%3F" as part of the file name.
  raw = raw.substr(0, raw.find('?'));
  auto pct = boost::urls::make_pct_string_view(raw);
  if (!pct) return plain(400, "Bad path.");
  std::string path = pct->decode();
  if (path.find('\0') != std::string::npos) return plain(400, "Bad path.");

  // Resolve below the root and refuse anything that ends up outside it (".." or symlinks).
  fs::path candidate = root_;
  for (auto& part : fs::path(path).relative_path()) {
    // Runs on the decoded path, so "%2e%2e" is refused like "..".
    if (part == "..") return plain(404, "Not found.");
    if (part != "." && !part.empty()) candidate /= part;
  }
  std::error_code ec;
  // For "/" no part is added, so the root itself becomes its index.html.
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";
  fs::path real = fs::canonical(candidate, ec);
  if (ec || !fs::is_regular_file(real, ec)) return plain(404, "Not found.");
  // The ".." check above cannot see symlinks. A link to a file outside the root resolves to a path
  // whose relative form starts with "..".
  auto rel = real.lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return plain(404, "Not found.");

  std::ifstream in(real, std::ios::binary);
  if (!in) return plain(404, "Not found.");
  std::ostringstream data;
  data << in.rdbuf();
  HttpResponse r;
  r.headers.emplace_back("content-type", std::string(contentType(real)));
  // Every index.html must be revalidated before reuse, while other files may be reused for an
  // hour.
  r.headers.emplace_back("cache-control", real.filename() == "index.html" ? "no-cache"
                                                                          : "public, max-age=3600");
  if (request.method == "GET") r.body = data.str();
  return r;
}

}  // namespace tovek::http
