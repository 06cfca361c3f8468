// orbicab_run.h: orbicab run in-process for the tests, and the tree of files
// it leaves.
//
// Header only: the tests that include it link the tool's library; the rest
// of the test support does not.  Touches only the directories it is asked
// to list.
#ifndef ORBIVANE_TESTS_SUPPORT_ORBICAB_RUN_H_
#define ORBIVANE_TESTS_SUPPORT_ORBICAB_RUN_H_

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/host_file.h"
#include "cli/orbicab.h"

namespace orbicabrun {

struct Result {
  int status;
  std::string out, err;
};

// orbicab with `args` (the command first), its standard output and error
// caught, without a progress bar.
inline Result Run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = orbicab::Run(args, out, err, false);
  return Result{status, out.str(), err.str()};
}

// Every entry below `dir` (links listed, not entered), relative, with
// forward slashes, sorted.
inline std::vector<std::string> Tree(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
    names.push_back(orbicab::PathText(std::filesystem::relative(entry.path(), dir)));
  for (std::string& n : names) std::replace(n.begin(), n.end(), '\\', '/');
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orbicabrun

#endif  // ORBIVANE_TESTS_SUPPORT_ORBICAB_RUN_H_
