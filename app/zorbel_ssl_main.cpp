/*
 * Starts the console Zorbel_ssl program, which adds the HTTPS interface.
 */
#include "app/bootstrap.h"
#include "app/tls_program.h"

int main() { return zorbel::RunConsoleProgram({"Zorbel_ssl", zorbel::AddHttpsInterface}); }
