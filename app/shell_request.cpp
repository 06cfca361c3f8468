// shell_request.cpp: the shell request function, ShellExecuteA unless a test
// has put its recorder in place.
#include "app/shell_request.h"

#include <shellapi.h>

SetupShellExecuteFunction SetupShellExecute = ShellExecuteA;
