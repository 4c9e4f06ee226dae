// RZJavaScriptHandler and RZCSSHandler hold the raw body of a script or style
// element. They write their code and nothing else; the enclosing element writes
// the tags around it.
#pragma once

#include <ostream>
#include <string>

#include "model/xml/complex_element.h"

class RZJavaScriptHandler : public RZXMLComplexElement {
  public:
    explicit RZJavaScriptHandler(std::string code_ = std::string());

    virtual void SetCode(const std::string& text);

    std::string code;

  protected:
    // The code alone; no children.
    bool WriteStart(std::ostream& out) override;
};

class RZCSSHandler : public RZXMLComplexElement {
  public:
    explicit RZCSSHandler(std::string code_ = std::string());

    virtual void SetCode(const std::string& text);

    std::string code;

  protected:
    // The code alone; no children.
    bool WriteStart(std::ostream& out) override;
};
