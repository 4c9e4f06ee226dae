/*
 * Starts the windowed XZorbel program with no HTTPS interface.
 */
#include "app/bootstrap.h"

int main() { return zorbel::RunWindowedProgram({"XZorbel", nullptr}); }
