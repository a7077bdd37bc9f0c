/*
 * Hands the arguments and the POSIX file system to runCommandLine().
 */
#include "host/commands/command_line.h"

int main(int argc, char** argv) { return kb::host::runCommandLine(argc, argv, kb::posixFileSystem()); }
