/*
 * Runs KlineCommand on the arguments after the program name and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "services/kline/KlineCommand.h"

int main(int argc, char** argv) {
    return korvane::services::KlineCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                           std::cerr);
}
