// RZReadXMLSetting: one setting, the value of one attribute, from a small XML
// configuration file such as "./zorbel.xml". It never throws and adds no message of
// its own (the parse driver may still print its error line): whatever fails gives
// the default. Each call parses the file anew; nothing is kept.
#pragma once

#include <string>

// The attribute of the first elementTag element at or below the innerTag element,
// which must occur exactly once at or below the first outerTag element of the
// file (later outerTag elements are not searched). Names compare exactly. An
// attribute without a value gives the empty text; every failure the default.
std::string RZReadXMLSetting(std::string file, std::string outerTag, std::string innerTag,
                             std::string elementTag, std::string attribute,
                             std::string defaultValue);
