/*
 * Checks the ready-made pages and forms: the not-found page, the forwarding page that submits
 * itself, the reload page, the command form, and a page put together from head and body parts with
 * form inputs. Each is compared with its whole expected markup, so any change in attribute order,
 * line feeds or self-closing tags shows up. Both the forwarding and the command form carry the
 * context id as a hidden input named lyraxid.
 */
#include "model/html/pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/html/input.h"
#include "model/html/tags.h"
#include "model/html/text.h"

TEST(HTMLPages, NotFoundPageIsWrittenExactly) {
    // The arguments are the title, the body markup, the link target and the link text; the body
    // markup is inserted raw.
    RZHTML_ErrorMsg404 page("Error 404 - not found",
                            "<h1>Error 404 - not found</h1>The requested page was not found or "
                            "the project was timed out.",
                            "/", "Startseite");
    // Only html and head are followed by a line feed; a br and the link follow the message.
    EXPECT_EQ(page.ToString(),
              "<!DOCTYPE html>\n"
              "<html>\n"
              "<head>\n"
              "<title>Error 404 - not found</title></head><body><h1>Error 404 - not found</h1>The "
              "requested page was not found or the project was timed out.<br />\n"
              "<a href=\"/\">Startseite</a></body></html>");
}

TEST(HTMLPages, ForwardPagePostsTheContextIdWhenThereIsOne) {
    struct {
        // Each case gives an address, a context id and the full expected page.
        std::string url, lyraxid, expected;
    } cases[] = {
        {"/next", "lyraxid42kjyde",
         "<!DOCTYPE html>\n"
         "<html>\n"
         "<head>\n"
         "<title>T</title></head><body>Forwarding to address /next. If the process doesn't "
         "proceed automatically, please press the button below.<br />\n"
         "<form action=\"/next\" method=\"POST\">\n"
         "<input id=\"lyraxforwardbutton\" name=\"forward\" type=\"submit\" value=\"forward\" />\n"
         "<input name=\"lyraxid\" type=\"hidden\" value=\"lyraxid42kjyde\" />\n"
         "</form><script type=\"text/javascript\">\n"
         "document.getElementById('lyraxforwardbutton').click();</script></body></html>"},
        // No id: the button alone. No address: no action attribute.
        {"", "",
         "<!DOCTYPE html>\n"
         "<html>\n"
         "<head>\n"
         "<title>T</title></head><body>Forwarding to address . If the process doesn't "
         "proceed automatically, please press the button below.<br />\n"
         "<form method=\"POST\">\n"
         "<input id=\"lyraxforwardbutton\" name=\"forward\" type=\"submit\" value=\"forward\" />\n"
         "</form><script type=\"text/javascript\">\n"
         "document.getElementById('lyraxforwardbutton').click();</script></body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + "|" + c.lyraxid);
        // The script clicks the button with id lyraxforwardbutton so the form posts without the
        // user; the hidden lyraxid input appears only when the id is not empty.
        EXPECT_EQ(RZHTMLForwardPost(c.url, c.lyraxid, "T").ToString(), c.expected);
    }
}

TEST(HTMLPages, ReloadPageHasABodyWithTheScriptOnly) {
    EXPECT_EQ(
        RZHTMLReloadPostFromChild("ignored").ToString(),
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<body>\n"
        "<script type=\"text/javascript\">\n"
        "parent.document.getElementById('lyraxreloadbutton').click();</script></body></html>");
}

TEST(HTMLPages, CommandFormCarriesTheContextId) {
    // The arguments are the form id, its action and the context id; the fourth does not appear in
    // the output.
    EXPECT_EQ(RZHTML_CommandFormN1("X", "/A", "I", "ignored").ToString(),
              "<form action=\"/A\" id=\"X\" method=\"POST\">\n"
              "<input name=\"lyraxid\" type=\"hidden\" value=\"I\" />\n"
              "</form>");
    // The id is written even when empty.
    EXPECT_EQ(RZHTML_CommandFormN1("", "/A", "I").ToString(),
              "<form action=\"/A\" id=\"\" method=\"POST\">\n"
              "<input name=\"lyraxid\" type=\"hidden\" value=\"I\" />\n"
              "</form>");
}

TEST(HTMLPages, SmallDocumentWithAFormAndInputs) {
    RZHTML_Document2 page;
    // Head parts are written in the order they are added.
    page.AddToHead(std::make_unique<RZHTML_title2>("Check"));
    page.AddToHead(std::make_unique<RZHTML_link2>("/s.css"));
    page.AddToHead(std::make_unique<RZHTML_meta2>("charset=\"utf-8\""));
    auto form = std::make_unique<RZHTML_form2>("/zorbel-http", "POST");
    // The arguments are id, value and name, as the output shows: id "u", empty value, name
    // "urltext".
    form->AppendChild(std::make_unique<RZHTML_input2_text>("u", "", "urltext"));
    // An empty id is left out for a hidden input, while the file input below writes id="" all the
    // same.
    form->AppendChild(std::make_unique<RZHTML_input2_hidden>("", "id1", "lyraxid"));
    form->AppendChild(std::make_unique<RZHTML_input2_file>("", "", "upload", ".html"));
    // The arguments are id, name, value, minimum and maximum; 0.5 is written as "0.5", the bounds
    // as whole numbers.
    form->AppendChild(std::make_unique<RZHTML_input2_slider>("s", "zoom", 0.5, 0, 100));
    // AppendChild returns the select it appended, so options can be added to it.
    auto* select = form->AppendChild(std::make_unique<RZHTML_select2>("", "kind"));
    // A selected option writes selected="1"; one that is not selected writes no such attribute.
    select->AppendChild(std::make_unique<RZHTML_option2>("h", "HTML", true));
    select->AppendChild(std::make_unique<RZHTML_option2>("c", "CSS", false));
    // The button writes as a submit input with the text as its value; its empty id is left out.
    form->AppendChild(std::make_unique<RZHTML_input2_button>("", "load url", "loadurl"));
    page.AddToBody(std::move(form));
    auto p = std::make_unique<RZHTML_p2>();
    // The text goes out unescaped, so "<" stays as it is.
    p->AppendChild(std::make_unique<RZHTML_text2>("a<b"));
    page.AddToBody(std::move(p));

    EXPECT_EQ(
        page.ToString(),
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<head>\n"
        "<title>Check</title><link href=\"/s.css\" rel=\"stylesheet\" type=\"text/css\" />\n"
        "<meta charset=\"utf-8\" />\n"
        "</head><body>\n"
        "<form action=\"/zorbel-http\" method=\"POST\">\n"
        "<input id=\"u\" name=\"urltext\" type=\"text\" value=\"\" />\n"
        "<input name=\"lyraxid\" type=\"hidden\" value=\"id1\" />\n"
        "<input accept=\".html\" id=\"\" name=\"upload\" type=\"file\" value=\"\" />\n"
        "<input id=\"s\" max=\"100\" min=\"0\" name=\"zoom\" type=\"range\" value=\"0.5\" />\n"
        "<select name=\"kind\">\n"
        "<option selected=\"1\" value=\"h\">HTML</option><option value=\"c\">CSS</option>"
        "</select><input name=\"loadurl\" type=\"submit\" value=\"load url\" />\n"
        "</form><p>a<b</p></body></html>");
}
