// The normalisation of golden records: what varies between runs becomes a placeholder, numbered
// per test by first appearance; everything else stays byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/golden.h"

namespace golden = tovek::testing::golden;

namespace {

const std::string kUuidA = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
const std::string kUuidB = "11111111-2222-4333-8444-555555555555";
const std::string kToken = "tovek_" + std::string(36, 'a') + std::string(36, '-');

}  // namespace

TEST(GoldenNormalise, PlaceholdersAndKeptText) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string in, out;
  };
  // One test: the numbering carries across the rows in order.
  for (const Case& c : std::initializer_list<Case>{
           {"usr_" + kUuidA + " usr_" + kUuidB + " usr_" + kUuidA, "<usr_1> <usr_2> <usr_1>"},
           {"thread_usr_" + kUuidB, "thread_<usr_2>"},
           {"Usr_" + kUuidA + " usr_" + kUuidA.substr(1), "U<sr_1> usr_" + kUuidA.substr(1)},
           {kToken + "|" + kToken, "<token_1>|<token_1>"},
           {"2026-07-16T01:05:52.140Z 2026-07-16T01:05:52Z 2026-07-16T01:05:52", 
            "<time> <time> 2026-07-16T01:05:52"},
           {"http://127.0.0.1:38901/x 127.0.0.1%3A4242 127.0.0.1:", 
            "http://127.0.0.1:<port>/x 127.0.0.1%3A<port> 127.0.0.1:"},
           {R"({"code":"123456","verificationCode":" 654321 ","n":123456})",
            R"({"code":"<code_1>","verificationCode":" <code_2> ","n":123456})"},
           {"?code=123456&x=1234567", "?code=<code_1>&x=1234567"},
           {"eyJtYXRjaElkIjoibWF0Y2gifQ." + std::string(64, 'c') + " eyJshort.ab",
            "<launch_1> eyJshort.ab"},
           {"srch" + pid + "alice tovek-economy-" + pid + "- rating:" + pid,
            "srch<pid>alice tovek-economy-<pid>- rating:" + pid},
           // A digest that happens to hold the same digits keeps them.
           {"sha256 " + std::string(20, 'a') + pid + std::string(20, 'b'),
            "sha256 " + std::string(20, 'a') + pid + std::string(20, 'b')},
           {"/tmp/tovek-test-aB3dE9/x tovek-ranked-abcdefg", "/tmp/tovek-test-XXXXXX/x tovek-ranked-abcdefg"},
           {R"({"signature":"c2lnbmVk","other":""} {"signature":""})",
            R"({"signature":"<signature>","other":""} {"signature":""})"},
           {"Try again in 361 seconds. Try again in a minute.",
            "Try again in <n> seconds. Try again in a minute."},
       }) {
    EXPECT_EQ(golden::normalise(c.in), c.out) << c.in;
  }
}

TEST(GoldenNormalise, NumberingStartsAfreshInEachTest) {
  EXPECT_EQ(golden::normalise("usr_" + kUuidB), "<usr_1>");
}

TEST(GoldenNormalise, MegabyteTextsAreScannedWithoutRecursion) {
  const std::string big(4 << 20, '.');
  // Compared as a truth value: a failure would print megabytes.
  EXPECT_TRUE(golden::normalise(big + "usr_" + kUuidA) == big + "<usr_1>");
}
