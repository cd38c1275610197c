// What `bivera` and `bivera-desktop` share on the command line: the usage
// text and the reading and checking of the two launch files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "shell/shell.h"

namespace shell {

void printUsage(std::ostream& os) {
  os << "Bivera " << VERSION << ": compares two versions of a document (.docx or PDF).\n\n"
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

int readLaunchFiles(int argc, char** argv, std::vector<std::string>& files) {
  files.clear();
  bool optionsDone = false;  // after "--" a file may be named like an option
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsDone && a == "--") {
      optionsDone = true;
      continue;
    }
    if (!optionsDone && a.size() > 1 && a[0] == '-') return usageError("unknown option: " + a);
    files.push_back(a);
  }
  if (!files.empty() && files.size() != 2) return usageError("give two files to compare, or none");
  for (const std::string& f : files) {
    struct stat st {};
    if (stat(f.c_str(), &st) != 0) {
      std::cerr << "bivera: cannot open " << f << ": " << std::strerror(errno) << "\n";
      return EXIT_USAGE;
    }
    if (!S_ISREG(st.st_mode)) {
      std::cerr << "bivera: " << f << " is not a file\n";
      return EXIT_USAGE;
    }
    if (access(f.c_str(), R_OK) != 0) {
      std::cerr << "bivera: cannot read " << f << ": " << std::strerror(errno) << "\n";
      return EXIT_USAGE;
    }
  }
  return 0;
}

}  // namespace shell
