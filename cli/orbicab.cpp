// orbicab.cpp: the entry of orbicab as a library (orbicab.h): parses the
// command line (options.cpp) and runs the session (session.h).
#include "cli/orbicab.h"

#include "cli/create.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/stdin_spool.h"

namespace orbicab {

const char kVersionText[] = "orbicab 1.0 (Orbivane Setup)\n";

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool showProgress, bool outIsTerminal) {
  Options options;
  int status = ParseArguments(args, options, out, err);
  if (status >= 0) return status;
  if (options.command == Command::kCreate) return RunCreate(options.create, err, showProgress);
  options.progress = showProgress && options.command != Command::kList && !options.quiet;
  options.escapeListing = outIsTerminal;
  // The copy of standard input goes however the run ends.
  struct Release {
    ~Release() { ReleaseStandardInput(); }
  } release;
  return Session(options, out, err).Run();
}

}  // namespace orbicab
