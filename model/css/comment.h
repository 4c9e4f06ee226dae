// RZCSSComment, a comment of a style sheet, kept without its "/*" and "*/".
#pragma once

#include <ostream>
#include <string>

#include "model/css/element.h"

class RZCSSComment : public RZCSSElement {
  public:
    explicit RZCSSComment(std::string text);
    ~RZCSSComment() override;

    void Write(std::ostream& out) override;

    std::string text;
};
