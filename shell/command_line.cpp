// What `bivera` and `bivera-desktop` share on the command line: the usage
// text, the reading and checking of the files it names, and its messages,
// which speak the application's language through the strings table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "shell/shell.h"
#include "texts/texts.h"

namespace shell {

namespace {

// A word that could only be a command: a file's name would have a dot or a
// slash, or exist.
bool looksLikeCommand(const std::string& a) {
  if (a.empty()) return false;
  for (char c : a)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  struct stat st {};
  return ::stat(a.c_str(), &st) != 0;
}

std::string readFailure(const char* key, const std::string& path) { return texts::tx(key, {{"name", path}}); }

}  // namespace

void printUsage(std::ostream& os) {
  os << texts::tx("Bivera {version}: compares two versions of a document (.docx or PDF).", {{"version", VERSION}})
     << "\n\n"
     << texts::tx(
            "usage:\n"
            "  bivera                      open the desktop window\n"
            "  bivera FILE_A FILE_B        open the window comparing FILE_A (original) with FILE_B\n"
            "  bivera FILE                 open the window with FILE as the original, waiting for the other\n"
            "  bivera serve [--port N] [--open]\n"
            "                              serve the page on http://127.0.0.1 for a browser\n"
            "                              (N 0 or absent: a free port; --open: open it in the browser)\n"
            "  bivera compare A B [...]    compare two files on the command line (bivera compare --help)\n"
            "  bivera --help | --version\n");
}

int usageError(const std::string& what) {
  std::cerr << "bivera: " << what << "\n\n";
  printUsage(std::cerr);
  return EXIT_USAGE;
}

std::string unreadableMessage(const std::string& path, int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return readFailure("Can’t read “{name}”: there is no such file.", path);
    case EACCES:
    case EPERM:
      return readFailure("Can’t read “{name}”: you don’t have permission to open it.", path);
    case EISDIR:
      return readFailure("Can’t read “{name}”: it is a folder, not a file.", path);
    default:
      return texts::tx("Can’t read “{name}” ({cause}).", {{"name", path}, {"cause", std::strerror(e)}});
  }
}

std::optional<InputFile> readInputFile(const std::string& path, std::string& err, bool read) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = unreadableMessage(path, errno);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = unreadableMessage(path, errno);
    return std::nullopt;
  }
  auto tooLarge = [&] {
    return texts::tx("Can’t read “{name}”: it is larger than {size}.",
                     {{"name", path}, {"size", texts::fmtSize(MAX_INPUT_BYTES)}});
  };
  if (S_ISDIR(st.st_mode)) {
    err = readFailure("Can’t read “{name}”: it is a folder, not a file.", path);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    err = readFailure("Can’t read “{name}”: it is not an ordinary file.", path);
    return std::nullopt;
  }
  if (static_cast<unsigned long long>(st.st_size) > MAX_INPUT_BYTES) {
    err = tooLarge();
    return std::nullopt;
  }
  InputFile f;
  f.dev = static_cast<unsigned long long>(st.st_dev);
  f.ino = static_cast<unsigned long long>(st.st_ino);
  if (!read) return f;
  // The size may change while we read: read at most one byte past the limit.
  auto bytes = std::make_shared<std::string>();
  bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes->size()) {
      if (bytes->size() > MAX_INPUT_BYTES) break;
      bytes->resize(std::min(MAX_INPUT_BYTES + 1, bytes->size() * 2));
    }
    const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = unreadableMessage(path, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > MAX_INPUT_BYTES) {
    err = tooLarge();
    return std::nullopt;
  }
  bytes->resize(got);
  f.bytes = std::move(bytes);
  return f;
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
    if (!optionsDone && a.size() > 1 && a[0] == '-')
      return usageError(texts::tx("unknown option: {option}", {{"option", a}}));
    files.push_back(a);
  }
  // `bivera frobnicate`: a mistyped command, not a file to compare.
  if (!optionsDone && !files.empty() && looksLikeCommand(files[0]))
    return usageError(texts::tx("unknown command: {name}", {{"name", files[0]}}));
  // One file goes into the left slot; a file that can't be read is said by the
  // window's start screen, where the user can pick another.
  if (files.size() > 2) return usageError(texts::tx("give one or two files to compare, or none"));
  return 0;
}

}  // namespace shell
