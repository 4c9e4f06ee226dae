// The checker's start page, written out and compared byte for byte with its
// expected markup in data/app/start_page.html ("LYRAXID" stands for the id).
#include "app/start_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "model/html/document.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CheckerStartPage, WritesItsExpectedMarkup) {
    RZHTML_Document2 page;
    zorbel::AppendCheckerStartPage(page, "LYRAXID");
    const std::string written = page.ToString();
    const std::string expected = ReadFile(std::string(ZORBEL_TEST_DATA) + "/app/start_page.html");
    if (expected.empty()) {
        std::ofstream(::testing::TempDir() + "start_page.html", std::ios::binary) << written;
        FAIL() << "no expected markup; written to " << ::testing::TempDir() << "start_page.html";
    }
    EXPECT_EQ(written, expected);
}

}  // namespace
