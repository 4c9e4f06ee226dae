/*
 * Builds the fixed texts of the built-in resources: a style sheet assembled from CSS rule objects,
 * and three browser scripts kept as literal strings. The style sheet is the only text computed at
 * call time; each script function returns its literal as a new std::string. The scripts depend on
 * one another only in the browser: the demonstration script calls setContent, which the DHTML
 * library defines.
 */
#include "framework/server/built_in_resources.h"

#include <vector>

#include "model/css/rule.h"

namespace {

// Gives both lyrax classes the same typeface, size and spacing, so they differ only in colour and
// in what the caller adds afterwards; the constructor takes the first property and each Set call
// adds one more.
RZCSSRule LyraxTextRule(const std::string& selector, const std::string& color) {
    RZCSSRule rule(selector, "color", color);
    rule.Set("font-family", "Helvetica,Arial,sans-serif");
    rule.Set("font-size", "110%");
    rule.Set("letter-spacing", "0.1em");
    rule.Set("line-height", "140%");
    rule.Set("word-spacing", "0.3em");
    return rule;
}

}  // namespace

// Rules are handed to RZCSSRulesToText in the order pushed, valid before invalid, so reordering
// the pushes changes the emitted text.
std::string RZLyraxStyleSheetText() {
    std::vector<RZCSSRule> rules;
    rules.push_back(LyraxTextRule("*.lyrax.valid", "#6060FF"));
    rules.push_back(LyraxTextRule("*.lyrax.invalid", "#606060"));
    // back() is the invalid rule only because it was pushed last; moving this line above that push
    // would strike through valid text instead.
    rules.back().Set("text-decoration", "line-through");
    return RZCSSRulesToText(rules);
}

// Relies on the DHTML library being loaded first, since setContent is defined there; its third
// argument, the string "null", is ignored in "id" mode. At second 7 the element "Uhr" reads
// "Hallo7".
std::string zorbel::VarScriptText() {
    return "\nvar Jetzt = new Date();"
           "\nvar inhalt = \"Hallo\"+Jetzt.getSeconds();"
           "\nsetContent(\"id\",\"Uhr\",\"null\",inhalt);\n";
}

// The raw-string delimiter lets the script keep its quotes and backslashes unescaped, but the text
// must never contain the closing sequence )js". In the script, getElement picks its lookup by the
// model detected at load and returns false on a miss. Under the DOM, get/setContent touch only the
// first child node, so an empty element falls through to the older branches and yields false.
// LoadJavaScript caches the head list once and removes the previous script element before adding
// the next. Drag offsets come from the last pointer position recorded by lyrax_drag: with
// offsetLeft 100 and the pointer at 130, dragx is 30, and a move to 200 sets left to 170px.
std::string RZLyraxDHTMLLibraryText() {
    // Kept as the browsers of its time expect it: the document.all and
    // document.layers branches serve old engines; current ones take the DOM branch.
    static const char* const text = R"js(/* DHTML-Bibliothek, LyraxFrame 1.0 (v11)
   Zugriff auf Elemente, Attribute und Inhalte in allen Browsermodellen,
   Nachladen von Skripten und Ziehen von Elementen mit der Maus.
   Beispiel: setContent("id", "Uhr", null, "Hallo"); */

// Browserweichen: DHTML-Faehigkeit, Standard-DOM, document.all, document.layers, Opera
var DHTML = false, DOM = false, MSIE4 = false, NS4 = false, OP = false;
var script_element = 0;
var heads = 0;

if (document.getElementById) {
  DHTML = true;
  DOM = true;
} else {
  if (document.all) {
    DHTML = true;
    MSIE4 = true;
  } else {
    if (document.layers) {
      DHTML = true;
      NS4 = true;
    }
  }
}
if (window.opera) {
  OP = true;
}

// liefert ein Element nach Id, Name oder Tagname (bzw. Layer-Index), sonst false
function getElement (Mode, Identifier, ElementNumber) {
  var Element, ElementList;
  var Modus = Mode.toLowerCase();
  if (DOM) {
    if (Modus == "id") {
      Element = document.getElementById(Identifier);
      if (Element) return Element;
      return false;
    }
    if (Modus == "name") {
      ElementList = document.getElementsByName(Identifier);
      Element = ElementList[ElementNumber];
      if (Element) return Element;
      return false;
    }
    if (Modus == "tagname") {
      ElementList = document.getElementsByTagName(Identifier);
      Element = ElementList[ElementNumber];
      if (Element) return Element;
      return false;
    }
    return false;
  }
  if (MSIE4) {
    if (Modus == "id" || Modus == "name") {
      Element = document.all(Identifier);
      if (Element) return Element;
      return false;
    }
    if (Modus == "tagname") {
      ElementList = document.all.tags(Identifier);
      Element = ElementList[ElementNumber];
      if (Element) return Element;
      return false;
    }
    return false;
  }
  if (NS4) {
    if (Modus == "id" || Modus == "name") {
      Element = document[Identifier];
      if (!Element) Element = document.anchors[Identifier];
      if (Element) return Element;
      return false;
    }
    if (Modus == "layerindex") {
      Element = document.layers[Identifier];
      if (Element) return Element;
      return false;
    }
    return false;
  }
  return false;
}

// liefert den Wert eines Attributs des Elements, sonst false
function getAttribute (Mode, Identifier, ElementNumber, AttributeName) {
  var Attribute;
  var Element = getElement(Mode, Identifier, ElementNumber);
  if (!Element) return false;
  if (DOM || MSIE4) {
    Attribute = Element.getAttribute(AttributeName);
    return Attribute;
  }
  if (NS4) {
    Attribute = Element[AttributeName];
    if (!Attribute) return false;
    return Attribute;
  }
  return false;
}

// setzt ein Attribut des Elements (Standard-DOM und document.all)
function setAttribute (Mode, Identifier, ElementNumber, AttributeName, AttributeValue) {
  var Element = getElement(Mode, Identifier, ElementNumber);
  if (!Element) return false;
  if (DOM || MSIE4) {
    Element.setAttribute(AttributeName, AttributeValue);
    return true;
  }
  return false;
}

// liefert den Textinhalt des Elements, sonst false
function getContent (Mode, Identifier, ElementNumber) {
  var Content;
  var Element = getElement(Mode, Identifier, ElementNumber);
  if (!Element) return false;
  if (DOM && Element.firstChild) {
    if (Element.firstChild.nodeType == 3) {
      Content = Element.firstChild.nodeValue;
    } else {
      Content = "";
    }
    return Content;
  }
  if (MSIE4) {
    Content = Element.innerText;
    return Content;
  }
  return false;
}

// ersetzt den Textinhalt des Elements, oder false
function setContent (Mode, Identifier, ElementNumber, Text) {
  var Element = getElement(Mode, Identifier, ElementNumber);
  if (!Element) return false;
  if (DOM && Element.firstChild) {
    Element.firstChild.nodeValue = Text;
    return true;
  }
  if (MSIE4) {
    Element.innerText = Text;
    return true;
  }
  if (NS4) {
    Element.document.open();
    Element.document.write(Text);
    Element.document.close();
    return true;
  }
  return false;
}

// laedt eine Skriptdatei nach und fuehrt sie aus
function LoadJavaScript (file_url) {
  // beim ersten Aufruf die Kopfelemente des Dokuments merken
  if (heads == 0) {
    heads = document.getElementsByTagName("head");
  }
  // das zuvor eingefuegte Skriptelement wieder entfernen
  if (script_element != 0) {
    heads[0].removeChild(script_element);
    script_element = 0;
  }
  // ein neues Skriptelement anlegen, das die Datei nachlaedt
  script_element = document.createElement("script");
  script_element.type = "text/javascript";
  script_element.src = file_url;
  // im Kopf einhaengen: der Browser laedt und startet das Skript
  heads[0].appendChild(script_element);
}

// Ziehen von Elementen: das gezogene Objekt, Abstand und Mausposition
var lyrax_object_to_drag = null;
var lyrax_dragx = 0, lyrax_dragy = 0;
var lyrax_posx = 0, lyrax_posy = 0;

function draginit () {
  document.onmousemove = lyrax_drag;
  document.onmouseup = lyrax_dragstop;
}

function lyrax_start_drag (element) {
  lyrax_object_to_drag = element;
  lyrax_object_to_drag.style.position = "absolute";
  lyrax_dragx = lyrax_posx - lyrax_object_to_drag.offsetLeft;
  lyrax_dragy = lyrax_posy - lyrax_object_to_drag.offsetTop;
}

function lyrax_dragstop () {
  lyrax_object_to_drag = null;
}

function lyrax_drag (event) {
  lyrax_posx = document.all ? window.event.clientX : event.pageX;
  lyrax_posy = document.all ? window.event.clientY : event.pageY;
  if (lyrax_object_to_drag != null) {
    lyrax_object_to_drag.style.left = (lyrax_posx - lyrax_dragx) + "px";
    lyrax_object_to_drag.style.top = (lyrax_posy - lyrax_dragy) + "px";
  }
}

// Maus-Handler des Dokuments setzen
draginit();
)js";
    // The static literal is built once; each call copies it into a fresh std::string up to its
    // terminating NUL.
    return text;
}

// Pairs with a form field named "lyraxgeometry": the page calls lyraxgeometrycapture on an
// element, and every input of that name inside it receives the current layout and the last click
// position.
std::string RZLyraxGeometryScript() {
    // Assigning document.onmousedown replaces any handler set before this script runs. The
    // captured value is a semicolon-separated list of key:value pairs; with a body 800 high and
    // 1200 wide it begins "boh:800;bow:1200;". A mouse click not yet seen leaves mpx and mpy at 0.
    static const char* const text = R"js(// remember the position of the last moouse click
var lyraxmousedwnX = 0, lyraxmousedwnY = 0;

function AMouseClick (Ereignis) {
  if (!Ereignis) Ereignis = window.event;
  lyraxmousedwnX = Ereignis.clientX;
  lyraxmousedwnY = Ereignis.clientY;
}
document.onmousedown = AMouseClick;
function lyraxgeometrycapture (theelement) {
  var fields = theelement.getElementsByTagName("input");
  var body = document.body;
  for (var i = 0; i < fields.length; i++) {
    if (fields[i].name == "lyraxgeometry") {
      fields[i].value = "boh:" + body.offsetHeight + ";bow:" + body.offsetWidth +
        ";wih:" + window.innerHeight + ";wiw:" + window.innerWidth +
        ";mpx:" + lyraxmousedwnX + ";mpy:" + lyraxmousedwnY +
        ";pxo:" + window.pageXOffset + ";pyo:" + window.pageYOffset;
    }
  }
}
)js";
    // As with the library, each call returns a new copy of the unchanging literal.
    return text;
}
