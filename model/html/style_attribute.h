// RZStyleAttribute, the value of an HTML element's style attribute: the text is
// split into declarations, each becoming a property object of the global CSS
// catalogue. The attribute owns its properties.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/css/baseclass_property.h"
#include "model/xml/complex_attribute.h"

class RZStyleAttribute : public RZXMLComplexAttribute2 {
  public:
    RZStyleAttribute() = default;
    ~RZStyleAttribute() override = default;

    bool IsSet() override;
    // name ":" value "; " for every declaration, so a trailing "; " follows the last.
    void Write(std::ostream& out) override;
    // A null or empty text changes nothing.
    const char* SetValue(const char* text) override;
    // Appends the declarations of the text to those already held; nothing is ever
    // removed. Names unknown to the catalogue are dropped silently. Throws
    // RZException for a declaration that is not "name:value"; the declarations
    // before it stay.
    const std::string& SetValue(const std::string& text) override;
    virtual const std::string& AppendValue(const std::string& text);

    const std::vector<std::unique_ptr<RZCSSBaseclassProperty>>& Properties() const {
        return properties;
    }

  private:
    std::vector<std::unique_ptr<RZCSSBaseclassProperty>> properties;
};
