// create.h: `orbicab create`, which packs files and directory trees into a
// cabinet or a cabinet set with the cabinet writer.
//
//   orbicab create [-m METHOD] [--folder-size BYTES] [--split BYTES] [-C DIR]
//                  [-j N] [-q] OUT.cab PATH...
// (the command line is parsed in options.cpp)
#ifndef ORBIVANE_CLI_CREATE_H_
#define ORBIVANE_CLI_CREATE_H_

#include <ostream>

#include "cli/options.h"

namespace orbicab {

// Runs create as `options` say.  Messages (and the progress bar when
// `showProgress` is set and -q is not given) go to `err`.  Returns the exit
// status: 0 when the cabinets were written, 1 when nothing was written
// because an input or the output failed.
int RunCreate(const CreateOptions& options, std::ostream& err, bool showProgress);

}  // namespace orbicab

#endif  // ORBIVANE_CLI_CREATE_H_
