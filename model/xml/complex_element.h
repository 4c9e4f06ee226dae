// RZXMLComplexElement, the node of every element tree the system builds.
#pragma once

class RZXMLComplexElement {
public:
    RZXMLComplexElement() = default;
    RZXMLComplexElement(const RZXMLComplexElement&) = delete;
    RZXMLComplexElement& operator=(const RZXMLComplexElement&) = delete;
    virtual ~RZXMLComplexElement();
};
