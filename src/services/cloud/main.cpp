#include <iostream>
#include <string>
#include <vector>

#include "services/cloud/CloudCommand.h"

int main(int argc, char** argv) {
    return korvane::services::cloud::CloudCommand(std::vector<std::string>(argv + 1, argv + argc), std::cin,
                                                  std::cout, std::cerr);
}
