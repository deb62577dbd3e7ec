/*
 * Program entry point that passes argc and argv unchanged to VaqUnixMain and returns its result as
 * the process exit status.
 */
#include "platform/unix-console/main.hpp"

int main(int argc, char** argv) { return VaqUnixMain(argc, argv); }
