// The program's entry point; everything it runs is in entry.h.

#include <chrono>

#include "base/process_clock.h"
#include "d2idu/arguments.h"
#include "roziv/entry.h"

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  base::process_micros();  // the process clock's base is the start of the process
  return roziv::run_program(d2idu::utf8_arguments(argc, argv), started);
}
