// The kinds of input field the page builders use. All are input elements
// (RZHTML_input2); each sets its type and writes name and value even when empty.
#pragma once

#include <string>

#include "model/html/tags.h"

class RZHTML_input2_button : public RZHTML_input2 {
  public:
    RZHTML_input2_button(std::string id, std::string value, std::string nameText);
    ~RZHTML_input2_button() override;

    RZXMLStringRZAttribute nameAttribute;
    RZXMLStringRZAttribute valueAttribute;
    RZXMLStringRZAttribute typeAttribute;
};

class RZHTML_input2_file : public RZHTML_input2 {
  public:
    // Unlike the other kinds, writes its id even when empty.
    RZHTML_input2_file(std::string id, std::string value, std::string nameText, std::string accept);
    ~RZHTML_input2_file() override;

    RZXMLStringRZAttribute acceptAttribute;
    RZXMLStringRZAttribute nameAttribute;
    RZXMLStringRZAttribute valueAttribute;
    RZXMLStringRZAttribute typeAttribute;
};

class RZHTML_input2_hidden : public RZHTML_input2 {
  public:
    RZHTML_input2_hidden(std::string id, std::string value, std::string nameText);
    ~RZHTML_input2_hidden() override;

    RZXMLStringRZAttribute nameAttribute;
    RZXMLStringRZAttribute valueAttribute;
    RZXMLStringRZAttribute typeAttribute;
};

class RZHTML_input2_slider : public RZHTML_input2 {
  public:
    RZHTML_input2_slider(std::string id, std::string nameText, double value, double min,
                         double max);
    ~RZHTML_input2_slider() override;

    RZXMLStringRZAttribute nameAttribute;
    RZXMLDoubleRZAttribute valueAttribute;
    RZXMLStringRZAttribute typeAttribute;
    RZXMLDoubleRZAttribute minAttribute;
    RZXMLDoubleRZAttribute maxAttribute;
};

class RZHTML_input2_text : public RZHTML_input2 {
  public:
    RZHTML_input2_text(std::string id, std::string value, std::string nameText);
    ~RZHTML_input2_text() override;

    RZXMLStringRZAttribute nameAttribute;
    RZXMLStringRZAttribute valueAttribute;
    RZXMLStringRZAttribute typeAttribute;
};
