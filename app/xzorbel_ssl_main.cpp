#include "app/bootstrap.h"

int main() { return zorbel::RunWindowedProgram({"XZorbel_ssl", zorbel::AddHttpsInterface}); }
