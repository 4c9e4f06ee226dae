#include "model/xml/complex_element.h"

RZXMLComplexElement::~RZXMLComplexElement() = default;
