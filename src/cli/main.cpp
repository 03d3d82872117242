/*
 * Dispatch receives the arguments after the program name and decides the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/Dispatch.h"

int main(int argc, char** argv) {
    return korvane::cli::Dispatch(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
