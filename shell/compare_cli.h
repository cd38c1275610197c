// `bivera compare A B`: the core on the command line, without a display.
#pragma once

namespace shell {

// Compares two files (Word .docx or UTF-8 text; PDFs need the page) and prints
// a summary, the whole result as JSON (--json), or writes the new version with
// every difference as a tracked change (--docx OUT). `argv` starts after
// "compare". Returns the exit status: 0 done, 1 a file refused (its message
// as the application shows it), 2 wrong usage or an unreadable file.
int runCompare(int argc, char** argv);

}  // namespace shell
