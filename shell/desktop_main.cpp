// `bivera-desktop`: the desktop window, started by `bivera` (or directly) with
// no arguments or with the two launch files.
//
// Start-up: the configuration (settings, the page's file table, the saved
// window state, the test hook) is assembled once on a thread with an 8 MiB
// stack and waited for; then the router is made with the launch files and the
// platform's Host runs the window until the user quits.
#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/api.h"
#include "shell/shell.h"
#include "texts/texts.h"

namespace {

// The stack of the thread that assembles the configuration: the same on every
// platform the shell runs on, so a deep structure behaves the same everywhere.
constexpr std::size_t CONFIG_STACK_BYTES = 8u << 20;
// A test script is a few lines; anything larger is a mistake.
constexpr std::size_t MAX_TEST_SCRIPT_BYTES = 1u << 20;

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
  if (const char* f = std::getenv("BIVERA_SHELL_TEST_PRINT"); f && *f) c.testPrintFile = f;
  if (const char* d = std::getenv("BIVERA_SHELL_TEST_DOWNLOADS"); d && *d) c.testDownloadDir = d;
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

}  // namespace

int main(int argc, char** argv) {
  api::boundHeap();  // before the toolkit and the web view start their threads
  std::vector<std::string> files;
  if (const int rc = shell::readLaunchFiles(argc - 1, argv + 1, files); rc != 0) return rc;

  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES) != 0 ||
      pthread_create(&thread, &attr, assembleOnThread, &job) != 0) {
    std::cerr << texts::tx("unable to create thread with 8MiB stack") << "\n";
    return shell::EXIT_START_FAILED;
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.error.empty()) {
    std::cerr << "bivera: " << texts::tx("cannot assemble the configuration: {cause}", {{"cause", job.error}}) << "\n";
    return shell::EXIT_START_FAILED;
  }

  api::Router router(std::move(files));
  std::unique_ptr<shell::Host> host = shell::makeHost(job.config, router);
  try {
    return host->run();
  } catch (const std::exception& e) {
    std::cerr << texts::tx("error while running Bivera: {cause}", {{"cause", e.what()}}) << "\n";
    return shell::EXIT_START_FAILED;
  }
}
