/*
 * Checks RZReadXMLSetting, which reads an attribute of a zorbelserverssl element inside a zorbel
 * element and returns the given default when the lookup fails. Each row writes the file or leaves
 * it absent, then reads cacert and privkey with defaults cacert.pem and privkey.pem. The rows pin
 * that a bare attribute reads as "", the first matching element in document order wins, an element
 * inside a nested or later zorbel is not found, and names are case-sensitive.
 */
#include "framework/tls/read_xml_setting.h"

#include <gtest/gtest.h>

#include "tests/framework/storage/storage_files.h"

namespace {

TEST(ReadXMLSetting, FallsBackToTheDefaultWheneverTheLookupFails) {
    storagetest::TempFolder folder("setting");
    struct {
        const char* name;
        const char* text;  // null: no file
        const char* cacert;
        const char* privkey;
    } cases[] = {
        {"missing file", nullptr, "cacert.pem", "privkey.pem"},
        {"malformed", "<zorbel><zorbelserverssl cacert=\"a.pem\"", "cacert.pem", "privkey.pem"},
        {"empty", "", "cacert.pem", "privkey.pem"},
        {"normal", "<zorbel><zorbelserverssl cacert=\"a.pem\" privkey=\"k.pem\"/></zorbel>",
         "a.pem", "k.pem"},
        {"bare cacert", "<zorbel>\n <zorbelserverssl cacert privkey=\"k.pem\"/>\n</zorbel>", "",
         "k.pem"},
        {"deeper, first wins",
         "<x><zorbel><a><zorbelserverssl cacert=\"1.pem\"/></a><zorbelserverssl "
         "cacert=\"2.pem\"/></zorbel></x>",
         "1.pem", "privkey.pem"},
        {"nested zorbel", "<zorbel><zorbel><zorbelserverssl cacert=\"a.pem\"/></zorbel></zorbel>",
         "cacert.pem", "privkey.pem"},
        {"only the first zorbel",
         "<r><zorbel/><zorbel><zorbelserverssl cacert=\"a.pem\"/></zorbel></r>", "cacert.pem",
         "privkey.pem"},
        {"case matters", "<ZORBEL><zorbelserverssl cacert=\"a.pem\"/></ZORBEL>", "cacert.pem",
         "privkey.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.File("zorbel.xml");
        // The file is removed before each row so a row without text has no file and no row sees
        // the previous content; removing an absent file is not an error.
        std::filesystem::remove(file);
        if (c.text) storagetest::WriteFile(file, c.text);
        EXPECT_EQ(
            RZReadXMLSetting(file, "zorbel", "zorbel", "zorbelserverssl", "cacert", "cacert.pem"),
            c.cacert);
        EXPECT_EQ(
            RZReadXMLSetting(file, "zorbel", "zorbel", "zorbelserverssl", "privkey", "privkey.pem"),
            c.privkey);
    }
}

}  // namespace
