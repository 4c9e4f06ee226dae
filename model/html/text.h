// RZHTML_text2, a text node of an HTML tree: written exactly as stored, without
// tag or escaping; whoever puts outside text into a page escapes it first.
// zorbel::SharedTextNode is the same for a large text that a page shares with
// the responses that send it.
#pragma once

#include <ostream>
#include <string>

#include "core/shared_text.h"
#include "model/html/base_element.h"

class RZDTDParsedElement;

class RZHTML_text2 : public RZHTML_BaseElement2 {
  public:
    RZHTML_text2();
    explicit RZHTML_text2(std::string text_);

    bool IsText() override;
    // A run of white space (production "S") collapses to one blank unless the
    // enclosing element keeps whitespace.
    virtual void SetTextFromParse(const std::string& source, const RZDTDParsedElement* node,
                                  bool keepSpaces);
    virtual void AppendText(const std::string& more);

    std::string text;

  protected:
    // The text, as markup and as plain text alike; no children.
    bool WriteStart(std::ostream& out) override;
    bool WriteOwnText(std::ostream& out) override;
};

namespace zorbel {

// A text node whose text is shared, not owned: written like RZHTML_text2, but into
// a stream whose buffer is a TextPieceBuffer the text goes as one shared piece,
// so the page and every response that sends it hold its bytes once.
class SharedTextNode : public RZHTML_BaseElement2 {
  public:
    explicit SharedTextNode(SharedText text_);

    bool IsText() override;
    const SharedText& Text() const { return text; }

  protected:
    bool WriteStart(std::ostream& out) override;
    bool WriteOwnText(std::ostream& out) override;

  private:
    SharedText text;
};

}  // namespace zorbel
