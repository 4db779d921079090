#include "settings.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "persistence/postgres_database.h"
#include "store/release_source.h"

namespace tovek {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// HOST:PORT (a bracketed IPv6 host loses its brackets). Throws naming the setting.
void parseListen(const char* name, const std::string& listen, const char* example,
                 std::string& host, unsigned short& port_out) {
  auto colon = listen.rfind(':');
  unsigned port = 0;
  const char* first = listen.data() + (colon == std::string::npos ? 0 : colon + 1);
  const char* last = listen.data() + listen.size();
  auto [ptr, ec] = std::from_chars(first, last, port);
  if (colon == std::string::npos || colon == 0 || ec != std::errc() || ptr != last ||
      port > 65535) {
    throw std::runtime_error(std::string(name) + " must be HOST:PORT, for example " + example +
                             ".");
  }
  host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  port_out = static_cast<unsigned short>(port);
}

}  // namespace

Settings settingsFromEnvironment() {
  Settings s;
  s.release_base_url = store::kDefaultReleaseBaseUrl;
  if (auto listen = env("TOVEK_LISTEN")) {
    parseListen("TOVEK_LISTEN", *listen, "127.0.0.1:8787", s.listen_host, s.listen_port);
  }
  if (auto listen = env("TOVEK_METRICS_LISTEN")) {
    std::string host;
    parseListen("TOVEK_METRICS_LISTEN", *listen, "127.0.0.1:9187", host, s.metrics_port);
    s.metrics_host = host;
  }
  if (auto listen = env("TOVEK_OPERATOR_LISTEN")) {
    std::string host;
    parseListen("TOVEK_OPERATOR_LISTEN", *listen, "127.0.0.1:9188", host, s.operator_port);
    s.operator_host = host;
  }
  s.operator_token = env("TOVEK_OPERATOR_TOKEN");
  if (auto v = env("TOVEK_RETENTION_HOURS")) {
    double hours = 0;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), hours);
    if (ec != std::errc() || ptr != v->data() + v->size() || !(hours > 0) || hours > 24 * 3650) {
      throw std::runtime_error("TOVEK_RETENTION_HOURS must be a positive number of hours.");
    }
    s.retention_ms = static_cast<std::int64_t>(hours * 3600 * 1000);
  }
  if (auto db = env("TOVEK_DATABASE")) {
    if (*db == "memory") {
      s.sqlite_path.reset();
    } else if (db->starts_with("sqlite:") && db->size() > 7) {
      s.sqlite_path = db->substr(7);
    } else if (persistence::isPostgresUri(*db)) {
      s.sqlite_path.reset();
      s.postgres_uri = *db;
    } else {
      throw std::runtime_error(
          "TOVEK_DATABASE must be sqlite:PATH, a postgres:// or postgresql:// URI, or memory.");
    }
  }
  s.assets_dir = env("TOVEK_ASSETS_DIR");
  if (auto v = env("TOVEK_RESEND_API_URL")) s.resend_api_url = *v;
  if (auto v = env("TOVEK_STRIPE_API_URL")) s.stripe_api_url = *v;
  if (auto v = env("TOVEK_STEAM_OPENID_URL")) s.steam_openid_url = *v;
  if (auto v = env("TOVEK_RELEASE_BASE_URL")) s.release_base_url = *v;
  s.release_file = env("TOVEK_RELEASE_FILE");
  if (auto v = env("TOVEK_CHECKPOINT_ENTRIES")) {
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || ptr != v->data() + v->size() || n == 0) {
      throw std::runtime_error("TOVEK_CHECKPOINT_ENTRIES must be a positive whole number.");
    }
    s.checkpoint_entries = n;
  }
  if (auto v = env("TOVEK_MAX_CONNECTIONS_PER_ADDRESS")) {
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || ptr != v->data() + v->size()) {
      throw std::runtime_error(
          "TOVEK_MAX_CONNECTIONS_PER_ADDRESS must be a whole number (0: no cap).");
    }
    s.max_connections_per_address = n;
  }
  if (auto v = env("TOVEK_TRUSTED_PROXIES")) {
    std::string_view rest = *v;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (item.empty()) continue;
      boost::system::error_code ec;
      const auto address = boost::asio::ip::make_address(std::string(item), ec);
      if (ec) {
        throw std::runtime_error(
            "TOVEK_TRUSTED_PROXIES must list IP addresses separated by "
            "commas; " +
            std::string(item) + " is none.");
      }
      s.trusted_proxies.push_back(address.to_string());
    }
  }
  s.public_base_url = env("TOVEK_PUBLIC_BASE_URL");
  s.launcher_public_origin = env("TOVEK_LAUNCHER_PUBLIC_ORIGIN");
  s.default_server_endpoint = env("TOVEK_DEFAULT_SERVER_ENDPOINT");
  s.email_from = env("TOVEK_EMAIL_FROM");
  s.resend_api_key = env("RESEND_API_KEY");
  s.stripe_secret_key = env("STRIPE_SECRET_KEY");
  s.stripe_webhook_secret = env("STRIPE_WEBHOOK_SECRET");
  s.launch_token_secret = env("TOVEK_LAUNCH_TOKEN_SECRET");
  return s;
}

const char* settingsHelp() {
  return R"(usage: tovek-service [--help | --check | --export-state]
       tovek-service admin COMMAND ...   (tovek-service admin help lists the commands)

  --check         reads the settings, the release file and the database as a start would, prints
                  what is wrong (or "ok") and exits: 0 when the service can start, 1 when it cannot
  --export-state  prints the state stored in TOVEK_DATABASE (the snapshot row with the change
                  journal applied) as snapshot JSON and exits; it may run beside a service on the
                  same database

The Tovek platform service. Settings are environment variables:

  TOVEK_LISTEN                   HOST:PORT to listen on (default 127.0.0.1:8787; port 0 picks a
                                 free port). Prints "listening on http://HOST:PORT" when ready.
  TOVEK_DATABASE                 sqlite:PATH (default sqlite:var/tovek.db under the working
                                 directory, folder created; the change journal goes into
                                 PATH-changes beside it), a PostgreSQL URI
                                 (postgresql://USER:PASSWORD@HOST:PORT/DATABASE?OPTIONS; several
                                 instances may share it) or memory (seeded demo data, nothing
                                 saved)
  TOVEK_ASSETS_DIR               folder served for every non-API path (unset: none)
  TOVEK_METRICS_LISTEN           HOST:PORT of a second listener answering GET /metrics in the
                                 Prometheus text format (unset: none). Keep it private.
  TOVEK_OPERATOR_LISTEN          HOST:PORT of the operator interface (unset: none), used by
                                 `tovek-service admin`. Keep it on a private network.
  TOVEK_OPERATOR_TOKEN           the operators' bearer token (secret; unset: the operator
                                 interface stays off)
  TOVEK_RETENTION_HOURS          hours that cancelled and matched ranked tickets and completed
                                 lobbies with their chat stay after they end (default 24)
  TOVEK_PUBLIC_BASE_URL          public origin of the service (unset: the request's origin)
  TOVEK_LAUNCHER_PUBLIC_ORIGIN   first fallback for checkout return origins
  TOVEK_DEFAULT_SERVER_ENDPOINT  game server address when a lobby start names none
  TOVEK_EMAIL_FROM               sender of verification e-mails
  RESEND_API_KEY                 e-mail API key (secret; unset: e-mail registration refused)
  STRIPE_SECRET_KEY              Stripe secret API key (secret)
  STRIPE_WEBHOOK_SECRET          Stripe webhook signing secret (secret)
  TOVEK_LAUNCH_TOKEN_SECRET      key that signs and checks launch tokens (secret)
  TOVEK_RESEND_API_URL           base address of the e-mail API (default https://api.resend.com)
  TOVEK_STRIPE_API_URL           base address of the Stripe API (default https://api.stripe.com)
  TOVEK_STEAM_OPENID_URL         Steam OpenID endpoint
                                 (default https://steamcommunity.com/openid/login)
  TOVEK_RELEASE_BASE_URL         file host of the built-in release's URLs
  TOVEK_RELEASE_FILE             a release manifest file that replaces the built-in release
  TOVEK_CHECKPOINT_ENTRIES       journal entries after which the snapshot row is rewritten and
                                 the journal emptied (default 20000; also past 64 MiB)
  TOVEK_MAX_CONNECTIONS_PER_ADDRESS
                                 open connections one client address may hold; a connection
                                 over it is closed at once (default 256; 0: no cap)
  TOVEK_TRUSTED_PROXIES          IP addresses of reverse proxies in front of the service,
                                 separated by commas: for their requests the client address is
                                 the last one X-Forwarded-For names (for the per-address limits),
                                 and their connections are not capped (unset: none)

SIGINT or SIGTERM finishes the requests in flight, commits, folds the journal into the snapshot
row and exits with status 0.
)";
}

}  // namespace tovek
