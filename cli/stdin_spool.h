// stdin_spool.h: "-" as a cabinet: standard input made a file that can be
// opened by name and read at any offset, as the decoder and the search for
// embedded cabinets need.
//
// Standard input that is a regular file read from its start is used in
// place; anything else (a pipe) is copied into a temporary file in $TMPDIR
// (or /tmp; on Windows the temporary directory), which on Linux is unlinked
// as soon as it is made and reached through /proc/self/fd, and elsewhere is
// removed by ReleaseStandardInput.
#ifndef ORBIVANE_CLI_STDIN_SPOOL_H_
#define ORBIVANE_CLI_STDIN_SPOOL_H_

#include <filesystem>
#include <string>

namespace orbicab {

// The file that stands for standard input, made on the first call and the
// same on the later ones (standard input is read once).  False with
// `message` when standard input is a terminal or cannot be read or copied.
bool StandardInputFile(std::filesystem::path& file, std::string& message);

// (IsStandardInput and FileText, archive/cabinet_io.h, know the file it
// gives.)

// Closes and removes the copy of standard input, if one was made.
void ReleaseStandardInput();

}  // namespace orbicab

#endif  // ORBIVANE_CLI_STDIN_SPOOL_H_
