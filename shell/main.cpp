// `bivera`: one executable, four ways in. Without a subcommand (or with two
// files) it opens the desktop window; `serve` and `compare` run the same core
// without ever touching the window toolkit, so they work without a display.
#include <pthread.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/api.h"
#include "shell/shell.h"
#include "texts/texts.h"
#ifdef BIVERA_HAVE_COMPARE_CLI
#include "shell/compare_cli.h"
#endif

namespace {

// The configuration is assembled on a thread of this stack size, as on every
// platform the shell runs on, so a deep structure behaves the same everywhere.
constexpr std::size_t CONFIG_STACK_BYTES = 8u << 20;
// The status of a start that failed before the window could open.
constexpr int EXIT_START_FAILED = 101;
constexpr int EXIT_USAGE = 2;
// A test script is a few lines; anything larger is a mistake.
constexpr std::size_t MAX_TEST_SCRIPT_BYTES = 1u << 20;

void printUsage(std::ostream& os) {
  os << "Bivera " << shell::VERSION << ": compares two versions of a document (.docx or PDF).\n\n"
     << "usage:\n"
     << "  bivera                      open the desktop window\n"
     << "  bivera FILE_A FILE_B        open the window comparing FILE_A (original) with FILE_B\n"
     << "  bivera serve [--port N] [--open]\n"
     << "                              serve the page on http://127.0.0.1 for a browser\n"
     << "                              (N 0 or absent: a free port; --open: open it in the browser)\n"
     << "  bivera compare A B [...]    compare two files on the command line (bivera compare --help)\n"
     << "  bivera --help | --version\n";
}

int usageError(const std::string& what) {
  std::cerr << "bivera: " << what << "\n\n";
  printUsage(std::cerr);
  return EXIT_USAGE;
}

int runServe(int argc, char** argv) {
  api::ServeOptions opts;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--open") {
      opts.open = true;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      std::string v;
      if (a == "--port") {
        if (i + 1 >= argc) return usageError("--port needs a number");
        v = argv[++i];
      } else {
        v = a.substr(7);
      }
      char* end = nullptr;
      errno = 0;
      const long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno != 0 || p < 0 || p > 65535)
        return usageError("--port takes a number from 0 to 65535, not \"" + v + "\"");
      opts.port = static_cast<int>(p);
    } else if (a == "--help" || a == "-h") {
      printUsage(std::cout);
      return 0;
    } else {
      return usageError("unknown option for serve: " + a);
    }
  }
  api::Router router;
  const shell::AssetTable table = shell::embeddedAssets();
  if (table.count == 0) std::cerr << "bivera: page not built: run make build\n";
  const api::AssetLookup lookup = [table](std::string_view path) { return shell::findAsset(table, path); };
  return api::serve(opts, router, lookup);
}

int runCompareCommand(int argc, char** argv) {
#ifdef BIVERA_HAVE_COMPARE_CLI
  return shell::runCompare(argc, argv);
#else
  (void)argc;
  (void)argv;
  std::cerr << "bivera: compare is not part of this build\n";
  return 1;
#endif
}

// Only regular files the user can read are worth opening a window for; the
// router reads them when the page asks.
bool checkLaunchFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::cerr << "bivera: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::cerr << "bivera: " << path << " is not a file\n";
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    std::cerr << "bivera: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

// Everything the window needs, gathered before it opens. Throws texts::Error.
shell::AppConfig assembleConfig() {
  shell::AppConfig c;
  c.assets = shell::embeddedAssets();
  for (std::size_t i = 1; i < c.assets.count; ++i)
    if (std::string_view(c.assets.files[i - 1].path) >= c.assets.files[i].path)
      throw texts::Error("the embedded page table is not sorted");
  c.configDir = shell::configDir();
  if (!c.configDir.empty())
    c.saved = shell::loadWindowState(c.configDir + "/" + shell::STATE_FILE, shell::WINDOW_LABEL);
  if (const char* script = std::getenv("BIVERA_SHELL_TEST_SCRIPT"); script && *script) {
    std::ifstream in(script, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in || ss.str().size() > MAX_TEST_SCRIPT_BYTES)
      throw texts::Error(std::string("cannot read the test script ") + script);
    c.testScript = ss.str();
  }
  return c;
}

struct ConfigJob {
  shell::AppConfig config;
  std::string error;
};

void* assembleOnThread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = assembleConfig();
  } catch (const std::exception& e) {
    job->error = e.what();
    if (job->error.empty()) job->error = "unknown failure";
  }
  return nullptr;
}

int runDesktop(std::vector<std::string> files) {
  for (const std::string& f : files)
    if (!checkLaunchFile(f)) return EXIT_USAGE;

  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES) != 0 ||
      pthread_create(&thread, &attr, assembleOnThread, &job) != 0) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return EXIT_START_FAILED;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.error.empty()) {
    std::cerr << "bivera: cannot assemble the configuration: " << job.error << "\n";
    return EXIT_START_FAILED;
  }

  api::Router router(std::move(files));
  std::unique_ptr<shell::Host> host = shell::makeHost(job.config, router);
  if (!host) {
    std::cerr << "bivera: this build has no desktop window; use `bivera serve` to open the page in a browser\n";
    return 1;
  }
  try {
    return host->run();
  } catch (const std::exception& e) {
    std::cerr << "error while running Bivera: " << e.what() << "\n";
    return EXIT_START_FAILED;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "serve") return runServe(argc - 2, argv + 2);
  if (first == "compare") return runCompareCommand(argc - 2, argv + 2);
  if (first == "--help" || first == "-h" || first == "help") {
    printUsage(std::cout);
    return 0;
  }
  if (first == "--version" || first == "-V") {
    std::cout << shell::PRODUCT_NAME << " " << shell::VERSION << "\n";
    return 0;
  }
  std::vector<std::string> files;
  bool optionsDone = false;  // after "--" a file may be named like an option
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsDone && a == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && a.size() > 1 && a[0] == '-') return usageError("unknown option: " + a);
    files.push_back(a);
  }
  if (!files.empty() && files.size() != 2) return usageError("give two files to compare, or none");
  return runDesktop(std::move(files));
}
