// `tovek-service admin ...`: the operator's command line, a client of the operator interface
// (see http/operator_routes.h). It finds the interface and the token in the environment
// (TOVEK_OPERATOR_LISTEN, TOVEK_OPERATOR_TOKEN) or else in the settings file, and prints each
// answer as JSON. The token is sent only in the Authorization header and never printed.
#pragma once

namespace tovek {

// `args` are the words after "admin". Returns the exit status: 0 when the interface accepted
// the request, 1 when it refused or could not be reached, 2 for a command line it cannot read.
int runAdminCommand(int argc, char** argv);

}  // namespace tovek
