// orbicab.h: the orbicab command-line tool as a library (main.cpp is only
// its entry point), so that the tests can run it in-process.
//
//   orbicab list [-F PATTERN]... [-e CHARSET] [--json] CABINET...
//   orbicab test [-F PATTERN]... [-e CHARSET] [-f] [-j N] CABINET...
//   orbicab extract [-d DIR] [-F PATTERN]... [-L] [-n] [-P] [-p] [-q]
//                   [-e CHARSET] [-f] [-j N] CABINET...
//   orbicab create [options] OUT.cab PATH...   (create.h)
//
// Each CABINET is a cabinet file, any file of a cabinet set (the next
// cabinets named in the headers are followed, in the same directory, names
// matched without regard to case), or a file with cabinets inside it (a
// setup program).
#ifndef ORBIVANE_CLI_ORBICAB_H_
#define ORBIVANE_CLI_ORBICAB_H_

#include <ostream>
#include <string>
#include <vector>

namespace orbicab {

constexpr int kExitOk = 0;      // everything asked for was done
constexpr int kExitFailed = 1;  // something failed; messages on `err` say what
constexpr int kExitUsage = 2;   // the command line was wrong

extern const char kVersionText[];

// Runs orbicab with `args` (the arguments after the program name, in the
// system's 8-bit encoding).  Listings and the bytes of -p go to `out`;
// messages, and the progress bar when `showProgress` is set (standard error
// is a terminal), go to `err`.  `outIsTerminal` (standard output is a
// terminal) has listings show names escaped.  Returns the exit status.
// Every handle it opens is closed before it returns.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool showProgress, bool outIsTerminal = false);

}  // namespace orbicab

#endif  // ORBIVANE_CLI_ORBICAB_H_
