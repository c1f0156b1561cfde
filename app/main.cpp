#include "app/program.h"

int main(int argc, char** argv) { return quorvel::ProgramStart(argc, argv); }
