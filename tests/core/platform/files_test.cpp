#include "core/platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file reads whole, whatever its bytes and length; a name that cannot be
// opened, or whose read fails (a folder), reads as nothing, not as "".
TEST(ReadWholeFile, TheWholeFileOrNothingWhenItCannotBeRead) {
    const fs::path folder =
        fs::temp_directory_path() / ("zorbel-read-whole-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directory(folder));
    std::string large;
    for (int i = 0; i < 100000; ++i) large += static_cast<char>(i % 251);
    const struct {
        const char* name;
        std::optional<std::string> bytes;  // nullopt: no file is written
    } cases[] = {
        {"empty", std::string()},
        {"short", std::string("a\0b\r\n", 5)},
        {"larger than one read", large},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        if (c.bytes) std::ofstream(path, std::ios::binary) << *c.bytes;
        EXPECT_EQ(zorbel::ReadWholeFile(path.string()), c.bytes);
    }
    EXPECT_EQ(zorbel::ReadWholeFile(folder.string()), std::nullopt);
    fs::remove_all(folder);
}

}  // namespace
