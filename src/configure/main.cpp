// The configure program: one executable installed under several names
// (configure-dyn, configure-pkcs11, ...), each editing its own configuration.

#include "configure/run.hpp"
#include "configure/tool_names.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace quillon::configure;
  auto app_name = app_name_from_invocation(argc > 0 ? argv[0] : nullptr);
  if (!app_name) {
    std::cerr << "Error retrieving executable file name.\n";
    return EXIT_FAILURE;
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_configure(tool_names_for(std::move(*app_name)), args, std::cout, std::cerr);
}
