// The service's settings, read once from environment variables at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovek {

struct Settings {
  // Ours.
  std::string listen_host = "127.0.0.1";
  unsigned short listen_port = 8787;  // 0 picks a free port
  std::optional<std::string> sqlite_path = "var/tovek.db";  // none: in-memory, seeded, unsaved
  // A PostgreSQL connection URI instead of the SQLite file (sqlite_path is then none). May hold
  // a password: never printed.
  std::optional<std::string> postgres_uri;
  std::optional<std::string> assets_dir;                    // none: no static-asset handler
  std::string resend_api_url = "https://api.resend.com";
  std::string stripe_api_url = "https://api.stripe.com";
  std::string steam_openid_url = "https://steamcommunity.com/openid/login";
  std::string release_base_url;               // file host of the built-in release
  std::optional<std::string> release_file;    // a manifest that replaces the built-in release
  std::optional<std::string> metrics_host;    // TOVEK_METRICS_LISTEN; none: no metrics listener
  unsigned short metrics_port = 0;
  std::size_t checkpoint_entries = 20000;     // journal entries that start a checkpoint
  // TOVEK_MAX_CONNECTIONS_PER_ADDRESS: open connections one client address may hold (0: no cap).
  std::size_t max_connections_per_address = 256;
  // TOVEK_TRUSTED_PROXIES: peers (reverse proxies) whose X-Forwarded-For names the client; their
  // own connections are not capped per address.
  std::vector<std::string> trusted_proxies;
  std::optional<std::string> operator_host;   // TOVEK_OPERATOR_LISTEN; none: no operator listener
  unsigned short operator_port = 0;
  std::optional<std::string> operator_token;  // TOVEK_OPERATOR_TOKEN (secret); none: interface off
  // TOVEK_RETENTION_HOURS: how long finished ranked tickets and completed lobbies (with their
  // chat) stay after they finished.
  std::int64_t retention_ms = 24LL * 60 * 60 * 1000;

  // Named text settings of the deployment; unset is none.
  std::optional<std::string> public_base_url;           // TOVEK_PUBLIC_BASE_URL
  std::optional<std::string> launcher_public_origin;    // TOVEK_LAUNCHER_PUBLIC_ORIGIN
  std::optional<std::string> default_server_endpoint;   // TOVEK_DEFAULT_SERVER_ENDPOINT
  std::optional<std::string> email_from;                // TOVEK_EMAIL_FROM
  std::optional<std::string> resend_api_key;            // RESEND_API_KEY (secret)
  std::optional<std::string> stripe_secret_key;         // STRIPE_SECRET_KEY (secret)
  std::optional<std::string> stripe_webhook_secret;     // STRIPE_WEBHOOK_SECRET (secret)
  std::optional<std::string> launch_token_secret;       // TOVEK_LAUNCH_TOKEN_SECRET (secret)
};

// Reads the environment. Throws std::runtime_error naming the bad setting.
Settings settingsFromEnvironment();

// The --help text listing every setting.
const char* settingsHelp();

}  // namespace tovek
