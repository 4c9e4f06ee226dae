/*
 * Constructs the input field kinds. Each binds its attribute members into the element's attribute
 * map and sets them, so every bound member is written. The text-valued kinds share
 * BindNameValueType, the slider binds a numeric value, min and max of its own, and the file kind
 * also binds accept. The id is set only when non-empty, except in the file kind, which always sets
 * it.
 */
#include "model/html/input.h"

namespace {

// The shared part of the text-valued kinds: name, value and type bound in this
// order and all set; the id only when given.
void BindNameValueType(RZHTML_input2& input, RZXMLStringRZAttribute& name,
                       RZXMLStringRZAttribute& value, RZXMLStringRZAttribute& type,
                       const std::string& nameText, const std::string& valueText,
                       const char* typeText) {
    input.BindAttribute("name", &name);
    input.BindAttribute("value", &value);
    input.BindAttribute("type", &type);
    name.SetValue(nameText);
    value.SetValue(valueText);
    type.SetValue(std::string(typeText));
}

void SetIdIfGiven(RZHTML_input2& input, const std::string& id) {
    // Skipped when empty because setting the id, even to an empty text, makes the id attribute
    // written.
    if (!id.empty()) input.idAttribute.SetValue(id);
}

}  // namespace

RZHTML_input2_button::RZHTML_input2_button(std::string id, std::string value,
                                           std::string nameText) {
    // Type submit makes the button submit its form, sending its name and value with it.
    BindNameValueType(*this, nameAttribute, valueAttribute, typeAttribute, nameText, value,
                      "submit");
    SetIdIfGiven(*this, id);
}

RZHTML_input2_button::~RZHTML_input2_button() = default;

RZHTML_input2_file::RZHTML_input2_file(std::string id, std::string value, std::string nameText,
                                       std::string accept) {
    BindAttribute("accept", &acceptAttribute);
    BindNameValueType(*this, nameAttribute, valueAttribute, typeAttribute, nameText, value, "file");
    acceptAttribute.SetValue(accept);
    idAttribute.SetValue(id);
}

RZHTML_input2_file::~RZHTML_input2_file() = default;

RZHTML_input2_hidden::RZHTML_input2_hidden(std::string id, std::string value,
                                           std::string nameText) {
    // A hidden field is not shown, but its name and value are posted with its form.
    BindNameValueType(*this, nameAttribute, valueAttribute, typeAttribute, nameText, value,
                      "hidden");
    SetIdIfGiven(*this, id);
}

RZHTML_input2_hidden::~RZHTML_input2_hidden() = default;

RZHTML_input2_slider::RZHTML_input2_slider(std::string id, std::string nameText, double value,
                                           double min, double max) {
    BindAttribute("name", &nameAttribute);
    BindAttribute("value", &valueAttribute);
    BindAttribute("type", &typeAttribute);
    BindAttribute("min", &minAttribute);
    BindAttribute("max", &maxAttribute);
    nameAttribute.SetValue(nameText);
    // The double members take numbers through Set rather than text through SetValue.
    valueAttribute.Set(value);
    // Range makes the field a slider bounded by min and max.
    typeAttribute.SetValue(std::string("range"));
    minAttribute.Set(min);
    maxAttribute.Set(max);
    SetIdIfGiven(*this, id);
}

RZHTML_input2_slider::~RZHTML_input2_slider() = default;

RZHTML_input2_text::RZHTML_input2_text(std::string id, std::string value, std::string nameText) {
    BindNameValueType(*this, nameAttribute, valueAttribute, typeAttribute, nameText, value, "text");
    SetIdIfGiven(*this, id);
}

RZHTML_input2_text::~RZHTML_input2_text() = default;
