// The node kinds of a parsed XML document and of the XML file database: plain
// elements, the document root, comments and processing instructions. Each is an
// RZXMLComplexElement and is owned like one.
#pragma once

#include <ostream>
#include <string>

#include "model/xml/complex_element.h"

class RZDTDParsedElement;

// Every element of a parsed XML document keeps its white space and may hold text.
class RZXMLGenericElement : public RZXMLComplexElement {
  public:
    explicit RZXMLGenericElement(std::string name_);

    // Read by builders that only need to know what such an element would allow.
    static constexpr bool kMayContainText = true;
};

// The root: writes its children only.
class RZXML_Document2 : public RZXMLComplexElement {
  public:
    RZXML_Document2();

  protected:
    bool WriteStart(std::ostream& out) override;
    void WriteEnd(std::ostream& out) override;
};

class RZXML_Comment2 : public RZXMLComplexElement {
  public:
    RZXML_Comment2();
    // The comment node's text without "<!--" and "-->".
    virtual void SetFromParse(const std::string& source, const RZDTDParsedElement* node);

    std::string text;

  protected:
    // "<!--", the text, "-->" and a line feed; no children.
    bool WriteStart(std::ostream& out) override;
};

class RZXML_ProcInst2 : public RZXMLComplexElement {
  public:
    explicit RZXML_ProcInst2(std::string text_ = std::string());
    // The node's text without "<?" and "?>".
    virtual void SetFromParse(const std::string& source, const RZDTDParsedElement* node);
    virtual std::string& GetText();

    std::string text;

  protected:
    // "<?", the text, "?>" and a line feed; no children.
    bool WriteStart(std::ostream& out) override;
};

// The declaration the XML database puts first in a document it writes.
class RZXML_Declaration2 : public RZXML_ProcInst2 {
  public:
    explicit RZXML_Declaration2(std::string text_);
};
