#pragma once

#include <string>
#include <string_view>

#include "ui/WindowImplBase.h"

namespace ui {

// A described window on one description file of "skins/skinsAll", under a
// window class name; the base of the program's described windows.
class CXMLWnd : public WindowImplBase {
public:
    CXMLWnd(std::string_view xmlFile, std::string_view className) : m_xmlFile(xmlFile), m_className(className) {}

    std::string GetWindowClassName() const override { return m_className; }
    std::string GetSkinFolder() override { return "skins/skinsAll"; }
    std::string GetSkinFile() override { return m_xmlFile; }

private:
    std::string m_xmlFile;
    std::string m_className;
};

}  // namespace ui
