// RZHTML_BaseElement2, the base of every HTML element class: an XML element with
// typed members for "id", "class" and "style", bound into the attribute map by
// proxies, so none is written until it is set. The three tag kinds below fix how
// the grammar treats a tag: end tag required, end tag optional, or void.
#pragma once

#include <string>

#include "model/html/style_attribute.h"
#include "model/xml/complex_attribute.h"
#include "model/xml/complex_element.h"

class RZHTML_BaseElement2 : public RZXMLComplexElement {
  public:
    RZHTML_BaseElement2(std::string elementName, bool selfClosed);
    ~RZHTML_BaseElement2() override;

    // The markup Write produces, as one string (response bodies).
    virtual std::string ToString();

    RZXMLStringRZAttribute idAttribute;
    RZXMLStringRZAttribute classAttribute;
    RZStyleAttribute styleAttribute;

  protected:
    // The flags the tag table gives a tag: may it hold text, is whitespace kept.
    void SetContentFlags(bool text, bool whitespace);
    // "id", "class" and "style", bound when the attribute map is first used.
    void BindMembers() final;
};

class RZHTML_ElementType0 : public RZHTML_BaseElement2 {
  public:
    explicit RZHTML_ElementType0(std::string tag);
};

// The grammar closes such an element where the structure demands it.
class RZHTML_ElementType1 : public RZHTML_BaseElement2 {
  public:
    explicit RZHTML_ElementType1(std::string tag);
};

// No children and no end tag; written self-closed.
class RZHTML_ElementType2 : public RZHTML_BaseElement2 {
  public:
    explicit RZHTML_ElementType2(std::string tag);
};
