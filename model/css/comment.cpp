#include "model/css/comment.h"

RZCSSComment::RZCSSComment(std::string text_) : text(std::move(text_)) {}

RZCSSComment::~RZCSSComment() = default;

void RZCSSComment::Write(std::ostream& out) { out << "/*" << text << "*/"; }
