// Entry of the unix program.
#pragma once

int VaqUnixMain(int argc, char** argv);
