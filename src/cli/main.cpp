// kelvora-cli: the command-line companion of the window.
#include <iostream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "cli/companion.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelvora::cli::runCompanion(arguments, kelvora::app::builtInSettings(), std::cin, std::cout,
                                    std::cerr);
}
