#include "platform/unix-console/kwa_unix_main.hpp"

int main(int argc, char** argv) { return VaqUnixMain(argc, argv); }
