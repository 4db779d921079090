// The alert rules and the dashboard shipped in packaging/monitoring: promtool accepts the rules
// and the live /metrics of a real service, and every metric the rules and the dashboard read is
// one the service exports.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <boost/json.hpp>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

using namespace tovek::testing;
namespace json = boost::json;

namespace {

const std::string kDir = TOVEK_MONITORING_DIR;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command with `input` on its standard input; the exit status and the output.
int run(const std::string& command, const std::string& input, std::string& output, TempDir& dir) {
  const std::string in = dir.file("stdin");
  std::ofstream(in) << input;
  FILE* p = ::popen((command + " < '" + in + "' 2>&1").c_str(), "r");
  char buffer[4096];
  output.clear();
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Metric names (ours and the process ones) in a text of expressions.
std::set<std::string> metricNames(const std::string& text) {
  std::set<std::string> out;
  static const std::regex name(R"(\b((tovek|process)_[a-z_]+)\b)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

}  // namespace

TEST(Monitoring, PromtoolAcceptsTheRulesAndTheLiveMetricsWhichHoldEveryMetricTheyRead) {
  TempDir dir("tovek-monitoring");
  std::string out;
  ASSERT_EQ(run("command -v promtool", "", out, dir), 0)
      << "promtool is missing (bash scripts/setup installs the prometheus package)";
  EXPECT_EQ(run("promtool check rules '" + kDir + "/tovek-alerts.yml'", "", out, dir), 0) << out;
  for (const char* alert : {"TovekServiceDown", "TovekCommitFailures", "TovekCheckpointFailures",
                            "TovekSlowRequests", "TovekConnectionsNearLimit"}) {
    EXPECT_NE(readFile(kDir + "/tovek-alerts.yml").find("alert: " + std::string(alert)),
              std::string::npos)
        << alert;
  }

  ServiceProcess service({{"TOVEK_METRICS_LISTEN", "127.0.0.1:0"},
                          {"TOVEK_DATABASE", "sqlite:" + dir.file("s.db")}});
  std::smatch m;
  const std::string started = service.output();
  ASSERT_TRUE(std::regex_search(started, m, std::regex("metrics on (http://[0-9.:]+/metrics)")))
      << started;
  // Answers of several routes and statuses, and a write, so that every family has samples.
  http_request("GET", service.base_url() + "/api/health");
  http_request("GET", service.base_url() + "/api/no-such-route");
  http_json("POST", service.base_url() + "/api/auth/email/login",
            json::object{{"email", "nobody@example.org"}, {"password", "wrong password 1"}});
  const auto scrape = http_request("GET", m[1]);
  ASSERT_EQ(scrape.status, 200);
  EXPECT_EQ(run("promtool check metrics", scrape.body, out, dir), 0) << out << scrape.body;

  const json::value dashboard = json::parse(readFile(kDir + "/tovek-dashboard.json"));
  std::string expressions = readFile(kDir + "/tovek-alerts.yml");
  for (const auto& panel : dashboard.at("panels").as_array()) {
    for (const auto& target : panel.at("targets").as_array()) {
      expressions += "\n" + std::string(target.at("expr").as_string());
    }
  }
  const auto names = metricNames(expressions);
  EXPECT_GE(names.size(), 8u);
  for (const auto& name : names) {
    const bool exported = scrape.body.find("\n" + name + " ") != std::string::npos ||
                          scrape.body.find("\n" + name + "{") != std::string::npos;
    EXPECT_TRUE(exported) << name << " is read but not exported";
  }
  EXPECT_EQ(service.stop(), 0);
}
