#pragma once
// The command line as UTF-8 text, on every platform. On Windows `main`'s
// argv is in the ANSI code page, which cannot hold every file name, so the
// arguments come from GetCommandLineW split by CommandLineToArgvW, with
// unpaired surrogates as U+FFFD; elsewhere argv's bytes are taken as they
// are (they are UTF-8 there).
//
// Any thread may call it.

#include <string>
#include <vector>

namespace d2idu {

// The arguments after the program's name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace d2idu
