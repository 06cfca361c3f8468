// create.h: `orbicab create`, which packs files and directory trees into a
// cabinet or a cabinet set with the cabinet writer.
//
//   orbicab create [-m METHOD] [--folder-size BYTES] [--split BYTES] [-C DIR]
//                  [-j N] [-q] OUT.cab PATH...
#ifndef ORBIVANE_CLI_CREATE_H_
#define ORBIVANE_CLI_CREATE_H_

#include <ostream>
#include <string>
#include <vector>

namespace orbicab {

// Runs create with the arguments after the command word.  Messages (and the
// progress bar when `showProgress` is set and -q is not given) go to `err`.
// Returns the exit status: 0 when the cabinets were written, 1 when nothing
// was written because an input or the output failed, 2 for a wrong command
// line.
int RunCreate(const std::vector<std::string>& args, std::ostream& err, bool showProgress);

}  // namespace orbicab

#endif  // ORBIVANE_CLI_CREATE_H_
