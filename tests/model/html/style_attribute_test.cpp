#include "model/html/style_attribute.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/exception.h"

namespace {

std::string Written(RZStyleAttribute& style) {
    std::ostringstream out;
    style.Write(out);
    return out.str();
}

}  // namespace

TEST(HTMLStyleAttribute, KeepsKnownDeclarationsOrFailsOnMalformedOnes) {
    struct {
        std::string text;
        std::string written;  // what is kept, also when the text fails
        std::string error;    // empty: no failure
    } cases[] = {
        {"color:red;  font-size : 10px ;", "color:red; font-size:10px; ", ""},
        {"color:red;foo:1", "color:red; ", ""},
        {"Color:red", "", ""},
        {" ; ;;", "", ""},
        {"", "", ""},
        {":red", "", ""},
        {"color:red;width", "color:red; ", "style syntax wrong at: >color:red;width< "},
        {"width:;color:red", "", "style syntax wrong at: >width:;color:red< "},
        // Only the first ":" separates, so values with colons of their own stay whole
        // and the declarations after them are kept.
        {"background:url(http://x/y.png);color:red", "background:url(http://x/y.png); color:red; ",
         ""},
        {"color:red:blue", "color:red:blue; ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RZStyleAttribute style;
        std::string error;
        try {
            style.SetValue(c.text);
        } catch (const RZException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Written(style), c.written);
        EXPECT_EQ(style.IsSet(), !c.written.empty());
    }
}

TEST(HTMLStyleAttribute, EverySetAppendsToWhatIsThere) {
    RZStyleAttribute style;
    style.SetValue(std::string("color:red;  font-size : 10px ;"));
    style.SetValue(std::string("margin:0"));
    EXPECT_EQ(style.Properties().size(), 3u);
    style.AppendValue("color:blue");
    EXPECT_EQ(Written(style), "color:red; font-size:10px; margin:0; color:blue; ");
    // A null or empty C text changes nothing.
    style.SetValue(static_cast<const char*>(nullptr));
    style.SetValue("");
    EXPECT_EQ(style.Properties().size(), 4u);
}
