// main.cpp: the entry point of orbicab (the tool itself is orbicab.cpp).
//
// Sets up the standard streams for binary output and UTF-8 names, tells the
// tool whether standard error is a terminal (for the progress bar) and
// whether standard output is one (names in listings shown escaped), and
// turns anything thrown into a message and exit status 1.
#include <stdio.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/orbicab.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  bool terminal = _isatty(_fileno(stderr)) != 0;
  bool outTerminal = _isatty(_fileno(stdout)) != 0;
#else
  bool terminal = isatty(STDERR_FILENO) != 0;
  bool outTerminal = isatty(STDOUT_FILENO) != 0;
#endif
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = orbicab::Run(args, std::cout, std::cerr, terminal, outTerminal);
    std::cout.flush();
    return status;
  } catch (const std::exception& e) {
    std::cerr << "orbicab: " << e.what() << "\n";
    return orbicab::kExitFailed;
  }
}
