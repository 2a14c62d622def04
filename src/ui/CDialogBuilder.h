#pragma once

#include <string>
#include <string_view>

#include "ui/UiDefs.h"

namespace ui {

class CControlUI;
class CPaintManagerUI;

// Builds controls from a description file: XML whose elements are control
// classes without the "UI" ending (Label, Button, Option, Edit, Text,
// Progress, Control, Container, HorizontalLayout, VerticalLayout, TabLayout,
// List, ListHeader, ListHeaderItem, ListLabelElement, ListTextElement,
// ListContainerElement) and whose attributes are the controls' attributes.
// Other element names go to the callback. A top element "Window" carries
// the window's own attributes (size, caption, sizebox, roundcorner,
// mininfo) and holds the root control.
//
//   <Window size="680,411" caption="0,0,0,32" roundcorner="4,4">
//     <VerticalLayout bkcolor="#FFFFFFFF">
//       <Label name="title" text="Tasks" height="32"/>
//       <Button name="btClose" text="Close" width="80" height="28"/>
//     </VerticalLayout>
//   </Window>
class CDialogBuilder {
public:
    // file: relative to the paint manager's resource path, or absolute.
    // Returns the root control (owned by the caller until attached), or null
    // with GetLastErrorMessage telling why.
    CControlUI* Create(std::string_view file, IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    CControlUI* CreateFromText(std::string_view xml, IDialogBuilderCallback* callback = nullptr,
                               CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);

    const std::string& GetLastErrorMessage() const { return m_error; }

private:
    std::string m_error;
};

}  // namespace ui
