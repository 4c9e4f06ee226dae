// Writes a whole file so that a failure never loses the old one: the bytes go to a
// new file beside the target, which is flushed to disk and then renamed over it.
#pragma once

#include <string>
#include <string_view>

namespace zorbel {

// Throws RZException "could not write " + path + ": " + the system's reason when any
// step fails; the target is then as it was and the temporary file is gone. A new
// file gets the mode a plain create would give it, a replaced one keeps its mode.
void ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace zorbel
