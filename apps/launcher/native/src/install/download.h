// Fetching release files over HTTP(S) and assembling the verified game archive.
//
// One GET per file with libcurl (system trust store, redirects followed, http/https only), no
// retry, no resumption. Bodies are streamed: a chunk is hashed and written to the archive file as
// it arrives, so memory stays flat whatever the chunk size. When a file fails (transport error,
// non-2xx status, bad digest, write error) the archive file is cut back to where that file's bytes
// began, so it holds exactly the chunks that passed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "install/control.h"
#include "install/manifest.h"
#include "install/progress.h"

namespace tovek::launcher {

// Receives body bytes; returns an error text to abort the transfer.
using BodySink = std::function<std::optional<std::string>(const char* data, std::size_t size)>;

// GET `url` and stream a 2xx body into `sink`. `on_length` (optional) learns the announced body
// size (or nothing) before the first byte. Errors: the client's description of a transport
// failure; "Download failed with status 404 Not Found for URL" for a status outside 200-299
// (whose body is not passed on); the sink's own error text.
// With `range_from` > 0 the request asks for the body from that offset on; `status` (optional)
// receives the status code (206 when the server honoured the range, 200 when it sent it all).
// `buffer_bytes` is the most the client reads before handing bytes to the sink (what a kill can
// lose of a transfer).
Result<Unit> http_get_streaming(const std::string& url, const BodySink& sink,
                                const std::function<void(std::optional<uint64_t>)>& on_length = {},
                                uint64_t range_from = 0, long* status = nullptr,
                                long buffer_bytes = 256 * 1024);

// "404 Not Found": the code followed by its standard reason phrase (the code alone for codes
// without one).
std::string http_status_text(long code);

// Creates (truncates) `archive_path` and fills it from the artifact's chunks in ascending index,
// or from its url when it has no chunks, then re-reads the finished file and checks the
// artifact's digest. Logs "download complete; verifying checksum" and "checksum verified".
// Errors are the texts the installation ends with. With a control, transfers wait while it is
// paused and stop with kInstallCancelledText once it is cancelled.
Result<Unit> download_game_archive(const ReleaseArtifact& artifact, const std::string& archive_path,
                                   ProgressThrottle* progress = nullptr,
                                   InstallControl* control = nullptr);

}  // namespace tovek::launcher
