/*
 * Starts the windowed XZorbel_ssl program, which adds the HTTPS interface.
 */
#include "app/bootstrap.h"
#include "app/tls_program.h"

int main() { return zorbel::RunWindowedProgram({"XZorbel_ssl", zorbel::AddHttpsInterface}); }
