// orbicab_run.h: orbicab run in-process for the tests, and the check they
// make most often on what it printed.
//
// Header only: the tests that include it link the tool's library; the rest
// of the test support does not.
#ifndef ORBIVANE_TESTS_SUPPORT_ORBICAB_RUN_H_
#define ORBIVANE_TESTS_SUPPORT_ORBICAB_RUN_H_

#include <sstream>
#include <string>
#include <vector>

#include "cli/orbicab.h"

namespace orbicabrun {

struct Result {
  int status;
  std::string out, err;
};

// orbicab with `args` (the command first), its standard output and error
// caught, without a progress bar; `outIsTerminal` has it write listings as
// it would to a terminal.
inline Result Run(const std::vector<std::string>& args, bool outIsTerminal = false) {
  std::ostringstream out, err;
  int status = orbicab::Run(args, out, err, false, outIsTerminal);
  return Result{status, out.str(), err.str()};
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace orbicabrun

#endif  // ORBIVANE_TESTS_SUPPORT_ORBICAB_RUN_H_
