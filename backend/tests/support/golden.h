// Golden records of API tests: with TOVEK_GOLDEN_RECORD set to a folder, every request the test
// HTTP client sends is written to FOLDER/{Suite}.{Test}.jsonl as one JSON line (method, path with
// its query, request body, status, answer body), in the order sent. A file is started afresh by
// the first request of its test in a process.
//
// What differs from run to run is normalised before it is written, so that a deterministic test
// writes the same file every time: record ids ("usr_" and a UUID), session tokens, launch tokens
// and six-digit codes (the value of a member or query parameter named "...code") become
// "<usr_1>", "<token_1>", "<launch_1>", "<code_1>", ... numbered by first appearance within the
// test; timestamps become "<time>", the loopback port of a service "<port>" (also
// percent-encoded), the test process's id inside a name "<pid>", the random part of the test's
// temporary folder names "XXXXXX", and launcher update signatures (made with a key generated per
// test) "<signature>", and the wait a limited client is told ("Try again in 3 seconds") "<n>".
// A direct chat's two members (memberIds and the names in its title), which come in the order of
// their random ids, are put in order in the answer.
// Texts above 16 KiB are written as their first 256 bytes, size and hash.
//
// Threading: record() may be called from any thread; tests that send from several threads at
// once write their lines in no fixed order and do not belong in the golden set.
#pragma once

#include <string>

namespace tovek::testing::golden {

// Writes one exchange when TOVEK_GOLDEN_RECORD is set; otherwise does nothing.
void record(const std::string& method, const std::string& url, const std::string& body, long status,
            const std::string& answer);

// The normalisation of `text` for the current test (exposed for its own test).
std::string normalise(const std::string& text);

}  // namespace tovek::testing::golden
