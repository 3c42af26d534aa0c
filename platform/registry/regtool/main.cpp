/*
 * Runs the reg tool on the arguments after the program name, letting it prompt only when standard
 * input is a terminal.
 */
#include "platform/registry/regtool/RegTool.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto prompting = ::isatty(STDIN_FILENO) ? RegTool::Prompting::Ask : RegTool::Prompting::Never;
    RegTool tool(std::cout, std::cerr, std::cin, prompting);
    return tool.run(args);
}
