/*
 * Out-of-line destructor, and a destroy listener that does nothing.
 */
#include "model/xml/widget_manager_base.h"

RZWidgetManager_base::~RZWidgetManager_base() = default;

void RZWidgetManager_base::OnElementDestroyed(RZXMLComplexElement*) {}
