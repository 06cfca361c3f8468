// shell_request.h: the one door through which the front end asks the shell
// to open something.
//
// Every shell request of the program (Run, Display Properties, the link)
// goes through SetupShellExecute, which is ShellExecuteA.  Tests put a
// recorder in its place to see the exact arguments without starting anything.
#ifndef ORBIVANE_APP_SHELL_REQUEST_H_
#define ORBIVANE_APP_SHELL_REQUEST_H_

#include <windows.h>

using SetupShellExecuteFunction = HINSTANCE(WINAPI*)(HWND owner, LPCSTR verb, LPCSTR file,
                                                     LPCSTR parameters, LPCSTR directory,
                                                     INT showCommand);

extern SetupShellExecuteFunction SetupShellExecute;

#endif  // ORBIVANE_APP_SHELL_REQUEST_H_
