// The Host of a build without the desktop front end: there is none, and main
// says so.
#include "shell/shell.h"

namespace shell {

std::unique_ptr<Host> makeHost(const AppConfig&, api::Router&) { return nullptr; }

}  // namespace shell
