// `bivera`: one command, four ways in. `serve` and `compare` run the core here
// and never touch the window toolkit, so they work without a display and start
// fast. Without a subcommand (or with two files) the desktop window opens: this
// process becomes `bivera-desktop`, the front end installed beside it, with the
// same arguments. Its path comes from this executable's own location, never
// from PATH or any other outside input.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "api/api.h"
#include "shell/shell.h"
#include "texts/texts.h"
#ifdef BIVERA_HAVE_COMPARE_CLI
#include "shell/compare_cli.h"
#endif

namespace {

int runServe(int argc, char** argv) {
  api::ServeOptions opts;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--open") {
      opts.open = true;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      std::string v;
      if (a == "--port") {
        if (i + 1 >= argc) return shell::usageError(texts::tx("--port needs a number"));
        v = argv[++i];
      } else {
        v = a.substr(7);
      }
      char* end = nullptr;
      errno = 0;
      const long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno != 0 || p < 0 || p > 65535)
        return shell::usageError(texts::tx("--port takes a number from 0 to 65535, not “{value}”", {{"value", v}}));
      opts.port = static_cast<int>(p);
    } else if (a == "--help" || a == "-h") {
      shell::printUsage(std::cout);
      return 0;
    } else {
      return shell::usageError(texts::tx("unknown option for serve: {option}", {{"option", a}}));
    }
  }
  api::boundHeap();
  api::Router router;
  const shell::AssetTable table = shell::embeddedAssets();
  if (table.count == 0) std::cerr << "bivera: " << texts::tx("the page is not built: run make build") << "\n";
  // The browser gets the same content-security policy as the desktop window.
  const std::string csp = shell::contentSecurityPolicy(table);
  const api::AssetLookup lookup = [table, csp](std::string_view path) {
    std::optional<api::Asset> a = shell::findAsset(table, path);
    if (a) a->headers["Content-Security-Policy"] = csp;
    return a;
  };
  // Said once the address is printed: what to open, and how to stop.
  opts.onListening = [](int, const std::string&) {
    std::cerr << texts::tx(
                     "Open the whole address above in a browser, with its key (?token=…). Ctrl+C stops bivera serve.")
              << std::endl;
  };
  return api::serve(opts, router, lookup);
}

int runCompareCommand(int argc, char** argv) {
#ifdef BIVERA_HAVE_COMPARE_CLI
  return shell::runCompare(argc, argv);
#else
  (void)argc;
  (void)argv;
  std::cerr << "bivera: " << texts::tx("compare is not part of this build") << "\n";
  return 1;
#endif
}

// The desktop front end beside this executable; empty when this one's own
// path cannot be read.
std::string desktopExecutable() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string self(buf, static_cast<std::size_t>(n));
  const std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + shell::DESKTOP_EXECUTABLE;
}

int runDesktop(int argc, char** argv) {
  // Wrong usage is told here, before the window's process starts.
  std::vector<std::string> files;
  if (const int rc = shell::readLaunchFiles(argc - 1, argv + 1, files); rc != 0) return rc;
  const std::string exe = desktopExecutable();
  if (exe.empty() || access(exe.c_str(), X_OK) != 0) {
    std::cerr << "bivera: "
              << texts::tx("this build has no desktop window: use bivera serve to open the page in a browser") << "\n";
    return 1;
  }
  std::vector<char*> args;
  args.push_back(const_cast<char*>(exe.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(exe.c_str(), args.data());
  std::cerr << texts::tx("error while running Bivera: {cause}",
                         {{"cause", texts::tx("cannot start {name} ({cause})",
                                              {{"name", exe}, {"cause", std::strerror(errno)}})}})
            << "\n";
  return shell::EXIT_START_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "serve") return runServe(argc - 2, argv + 2);
  if (first == "compare") return runCompareCommand(argc - 2, argv + 2);
  if (first == "--help" || first == "-h" || first == "help") {
    shell::printUsage(std::cout);
    return 0;
  }
  if (first == "--version" || first == "-V") {
    std::cout << shell::PRODUCT_NAME << " " << shell::VERSION << "\n";
    return 0;
  }
  return runDesktop(argc, argv);
}
