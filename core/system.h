// Process-level helpers: the program's own environment, sleeping, wide text.
#pragma once

#include <string>

// Sets (or, with an empty value, removes) a variable of the program's environment;
// the overwrite flag is ignored. 0 on success. Not thread-safe: child processes get
// their own environment block instead.
int RZSetEnv(std::string name, std::string value, bool overwrite);
void RZSleepSeconds(unsigned seconds);
// Each byte widened through the default locale's character facet.
std::wstring RZToWideString(std::string text);
