/*
 * Starts the console Zorbel program with no HTTPS interface.
 */
#include "app/bootstrap.h"

int main() { return zorbel::RunConsoleProgram({"Zorbel", nullptr}); }
