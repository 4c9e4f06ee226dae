/*
 * Tests the path helpers, RZEnsureDirectory and RZFileExists on a folder under the temp directory,
 * RZSetEnv and RZToWideString, and how RZException keeps its message and position through a
 * rethrow and a copy.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/exception.h"
#include "core/system.h"

namespace fs = std::filesystem;

// Both '/' and '\\' split components; a trailing separator is dropped once, so "a/b/" gives "b"
// but "b/" gives "".
TEST(Files, LastPathComponent) {
    struct {
        std::string path, last;
    } cases[] = {
        {"C:\\x\\y.xml", "y.xml"},
        {"y.xml", "y.xml"},
        {"a/b/", "b"},
        {"b/", ""},
        {"/a/b", "b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RZLastPathComponent(c.path), c.last);
    }
    // For this path the base directory comes out as ".".
    EXPECT_EQ(RZBaseDirectory("/any/where"), ".");
    // The second argument turns the conversion of '/' to '\\' on or off.
    EXPECT_EQ(RZToBackslashes("a/b", true), "a\\b");
    EXPECT_EQ(RZToBackslashes("a/b", false), "a/b");
}

TEST(Files, EnsureDirectoryAndFileExists) {
    fs::path base = fs::temp_directory_path() / ("zorbel-files-" + std::to_string(::getpid()));
    fs::remove_all(base);
    ASSERT_TRUE(fs::create_directory(base));

    // An existing directory counts as ensured even when creation is not asked for.
    EXPECT_TRUE(RZEnsureDirectory(base.string(), false));  // exists and is empty
    EXPECT_TRUE(RZFileExists(base.string()));

    fs::path file = base / "f.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(RZFileExists(file.string()));
    // An existing regular file is no directory, so the call fails even with creation asked for.
    EXPECT_FALSE(RZEnsureDirectory(file.string(), true));

    fs::path fresh = base / "new";
    EXPECT_FALSE(RZEnsureDirectory(fresh.string(), false));
    EXPECT_TRUE(RZEnsureDirectory(fresh.string(), true));
    // Only the last level is created; a missing parent makes it fail.
    EXPECT_FALSE(RZEnsureDirectory((base / "missing" / "deeper").string(), true));

    // No length limit of its own.
    std::string longPath = base.string() + "/" + std::string(200, 'd');
    // Two 200-character components, each created in turn.
    ASSERT_TRUE(RZEnsureDirectory(longPath, true));
    longPath += "/" + std::string(200, 'e');
    EXPECT_TRUE(RZEnsureDirectory(longPath, true));
    EXPECT_TRUE(RZFileExists(longPath));

    fs::remove_all(base);
    EXPECT_FALSE(RZFileExists(base.string()));
}

TEST(System, SetEnvSetsAndRemoves) {
    EXPECT_EQ(RZSetEnv("ZORBEL_TEST_VAR", "v1", false), 0);
    ASSERT_NE(::getenv("ZORBEL_TEST_VAR"), nullptr);
    EXPECT_STREQ(::getenv("ZORBEL_TEST_VAR"), "v1");
    // An empty value with the flag true removes the variable instead of setting it to "".
    EXPECT_EQ(RZSetEnv("ZORBEL_TEST_VAR", "", true), 0);
    EXPECT_EQ(::getenv("ZORBEL_TEST_VAR"), nullptr);
    EXPECT_EQ(RZToWideString("ab"), L"ab");
}

TEST(Exception, PositionSurvivesRethrowAndSslPrefix) {
    try {
        try {
            // Caught as the base and rethrown with a bare throw, the exception still matches
            // RZException1I and keeps position 42.
            throw RZException1I("bad", 42, 7, "src");
        } catch (const RZException&) {
            throw;
        }
    } catch (const RZException1I& e) {
        EXPECT_STREQ(e.what(), "bad");
        EXPECT_EQ(e.Position(), 42u);
    }
    // A copy made with a new position and name keeps the message "m".
    RZException copy(RZException("m"), 99, "other");
    EXPECT_STREQ(copy.what(), "m");
    // RZException_SSL puts "(SSL) " in front of the message.
    EXPECT_STREQ(RZException_SSL("handshake").what(), "(SSL) handshake");
}
