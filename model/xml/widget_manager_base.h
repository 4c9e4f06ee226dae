// The destroy listener of an element: an element whose listener is set tells it
// from its destructor, so a widget manager can forget elements that are gone.
// The element never owns its listener.
#pragma once

class RZXMLComplexElement;

class RZWidgetManager_base {
  public:
    RZWidgetManager_base() = default;
    RZWidgetManager_base(const RZWidgetManager_base&) = delete;
    RZWidgetManager_base& operator=(const RZWidgetManager_base&) = delete;
    virtual ~RZWidgetManager_base();

    // Called while the element is being destroyed; the element's subclass parts
    // are already gone, so only the base may be looked at.
    virtual void OnElementDestroyed(RZXMLComplexElement* element);
};
