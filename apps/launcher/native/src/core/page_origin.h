// Which addresses belong to the launcher's own page, and which may leave for the desktop's browser.
//
// The window shows nothing but the embedded page, served from the launcher's own scheme. Every
// other address is either handed to the browser (http and https asked for as a new window) or
// refused. Pure text rules, no GTK, so they can be checked on their own.
#pragma once

#include <string>
#include <string_view>

namespace tovek::launcher {

// The scheme the embedded page is served from and the address the window opens.
inline constexpr const char* kLauncherScheme = "tovek";
inline constexpr const char* kLauncherPageUri = "tovek://localhost/index.html";

// True for addresses of the launcher's own page: "tovek://localhost" followed by the end, a path,
// a query or a fragment. Anything else (another host, another scheme, look-alikes) is false.
bool is_launcher_page_uri(std::string_view uri);

// True for an absolute http or https address with a host and no blank or control character: the
// only addresses the launcher hands to the desktop's default browser.
bool is_browser_uri(std::string_view uri);

// The part of an address that may be written to the launcher log: scheme and authority for
// hierarchical addresses ("http://127.0.0.1:8080"), else the scheme alone ("javascript:"). Paths
// and queries can carry sign-in attempts or payment sessions, so they never reach the log.
std::string uri_origin_for_log(std::string_view uri);

}  // namespace tovek::launcher
