/*
 * Turns description XML into a tree of controls in two passes. Parse reads the whole text into
 * Node records (tag, attributes, children, source line), and Builder then walks that tree, making
 * each control from the built-in table or the callback, setting its attributes and adding its
 * children. CreateFromText unwraps an optional Window element, handing its attributes to the paint
 * manager; Create only reads a file and passes its bytes to CreateFromText. Problems that skip an
 * element become warnings: the first one is kept as the error text even when a control is
 * returned, and every one is traced.
 */
#include "CDialogBuilder.h"

#include <QFile>
#include <QXmlStreamReader>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/Trace.h"
#include "ui/CButtonUI.h"
#include "ui/CContainerUI.h"
#include "ui/CEditUI.h"
#include "ui/CHorizontalLayoutUI.h"
#include "ui/CLabelUI.h"
#include "ui/CListContainerElementUI.h"
#include "ui/CListHeaderItemUI.h"
#include "ui/CListHeaderUI.h"
#include "ui/CListLabelElementUI.h"
#include "ui/CListTextElementUI.h"
#include "ui/CListUI.h"
#include "ui/COptionUI.h"
#include "ui/CPaintManagerUI.h"
#include "ui/CProgressUI.h"
#include "ui/CTabLayoutUI.h"
#include "ui/CTextUI.h"
#include "ui/CVerticalLayoutUI.h"
#include "ui/SkinFolders.h"

namespace ui {

namespace {

// One parsed element; line is the reader's line at its start tag and is quoted in warnings.
struct Node {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::unique_ptr<Node>> children;
    qint64 line = 0;
};

// Builds the tree with a stack of open elements: a start tag becomes a child of the element on top
// of the stack, or the root when the stack is empty, and is then pushed; an end tag pops. Text,
// comments and other tokens are dropped.
std::unique_ptr<Node> Parse(const QByteArray& xml, std::string& error) {
    QXmlStreamReader reader(xml);
    std::unique_ptr<Node> root;
    std::vector<Node*> stack;
    while (!reader.atEnd()) {
        auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            auto node = std::make_unique<Node>();
            node->tag = reader.name().toString().toStdString();
            node->line = reader.lineNumber();
            for (const auto& a : reader.attributes())
                node->attrs.emplace_back(a.name().toString().toStdString(), a.value().toString().toStdString());
            // The raw pointer stays valid after the unique_ptr moves into its parent, because the
            // Node itself does not move.
            Node* raw = node.get();
            if (stack.empty()) {
                if (root) {
                    error = "more than one top element";
                    return nullptr;
                }
                root = std::move(node);
            } else {
                stack.back()->children.push_back(std::move(node));
            }
            stack.push_back(raw);
        } else if (token == QXmlStreamReader::EndElement) {
            stack.pop_back();
        }
    }
    // On a reader error the partial tree is discarded, and the message names the line where the
    // reader stopped.
    if (reader.hasError()) {
        error = "line " + std::to_string(reader.lineNumber()) + ": " + reader.errorString().toStdString();
        return nullptr;
    }
    if (!root) error = "no element";
    return root;
}

CControlUI* MakeBuiltIn(const std::string& tag) {
    // Built once on the first call. Tags must match exactly, case included, and an unknown tag
    // yields null so that Build can ask the callback.
    static const std::map<std::string, std::function<CControlUI*()>> factories = {
        {"Control", [] { return new CControlUI; }},
        {"Container", [] { return new CContainerUI; }},
        {"HorizontalLayout", [] { return new CHorizontalLayoutUI; }},
        {"VerticalLayout", [] { return new CVerticalLayoutUI; }},
        {"TabLayout", [] { return new CTabLayoutUI; }},
        {"Label", [] { return new CLabelUI; }},
        {"Text", [] { return new CTextUI; }},
        {"Button", [] { return new CButtonUI; }},
        {"Option", [] { return new COptionUI; }},
        {"Edit", [] { return new CEditUI; }},
        {"Progress", [] { return new CProgressUI; }},
        {"List", [] { return new CListUI; }},
        {"ListHeader", [] { return new CListHeaderUI; }},
        {"ListHeaderItem", [] { return new CListHeaderItemUI; }},
        {"ListLabelElement", [] { return new CListLabelElementUI; }},
        {"ListTextElement", [] { return new CListTextElementUI; }},
        {"ListContainerElement", [] { return new CListContainerElementUI; }},
    };
    auto it = factories.find(tag);
    return it == factories.end() ? nullptr : it->second();
}

class Builder {
public:
    Builder(IDialogBuilderCallback* callback, std::string& error) : callback_(callback), error_(error) {}

    CControlUI* Build(const Node& node) {
        CControlUI* control = MakeBuiltIn(node.tag);
        // A built-in class wins over the callback for the same tag.
        if (!control && callback_) control = callback_->CreateControl(node.tag);
        if (!control) {
            // An unknown class leaves its element (and what it holds) out.
            Warn("line " + std::to_string(node.line) + ": no control class \"" + node.tag + "\"");
            return nullptr;
        }
        for (const auto& [name, value] : node.attrs) control->SetAttribute(name, value);
        // Only containers take children; for any other control the first child gives one warning
        // and the remaining children are skipped silently.
        auto* container = dynamic_cast<CContainerUI*>(control);
        for (const auto& child : node.children) {
            if (!container) {
                Warn("line " + std::to_string(child->line) + ": \"" + node.tag + "\" holds no controls");
                break;
            }
            // A child that fails to build is dropped with its whole subtree, while its siblings
            // are still built.
            if (CControlUI* c = Build(*child)) container->Add(c);
        }
        return control;
    }

private:
    void Warn(const std::string& text) {
        if (error_.empty()) error_ = text;
        platform::Trace("description file: " + text + "\n");
    }

    IDialogBuilderCallback* callback_;
    std::string& error_;
};

// Does nothing without a manager and ignores any other attribute on Window. For caption, the four
// margin values are used as the corners (left, top) and (right, bottom) of the caption rectangle.
void ApplyWindowAttributes(const Node& window, CPaintManagerUI* manager) {
    if (!manager) return;
    for (const auto& [name, value] : window.attrs) {
        if (name == "size") manager->SetInitSize(ParseSize(value));
        else if (name == "caption") {
            QMargins m = ParseMargins(value);
            manager->SetCaptionRect(QRect(QPoint(m.left(), m.top()), QPoint(m.right(), m.bottom())));
        } else if (name == "sizebox") manager->SetSizeBox(ParseMargins(value));
        else if (name == "roundcorner") manager->SetRoundCorner(ParseSize(value));
        else if (name == "mininfo") manager->SetMinInfo(ParseSize(value));
    }
}

}  // namespace

CControlUI* CDialogBuilder::Create(std::string_view file, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
    m_error.clear();
    std::string path = ResolveSkinFile(file, CPaintManagerUI::GetResourcePath());
    QFile f(QString::fromStdString(path));
    // A read failure returns before parsing; CreateFromText clears the error again on success.
    if (!f.open(QIODevice::ReadOnly)) {
        m_error = "cannot read " + path;
        platform::Trace("description file: " + m_error + "\n");
        return nullptr;
    }
    QByteArray xml = f.readAll();
    return CreateFromText(std::string_view(xml.constData(), static_cast<size_t>(xml.size())), callback, manager,
                          parent);
}

CControlUI* CDialogBuilder::CreateFromText(std::string_view xml, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, CControlUI* parent) {
    m_error.clear();
    auto root = Parse(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())), m_error);
    if (!root) {
        platform::Trace("description file: " + m_error + "\n");
        return nullptr;
    }
    const Node* top = root.get();
    if (top->tag == "Window") {
        ApplyWindowAttributes(*top, manager);
        if (top->children.empty()) {
            m_error = "the window holds no control";
            return nullptr;
        }
        // Only the first child of Window becomes the root control; any further children are never
        // built.
        top = top->children.front().get();
    }
    // Warnings are collected locally so that a successful build can still report them through
    // m_error.
    std::string warnings;
    Builder builder(callback, warnings);
    CControlUI* control = builder.Build(*top);
    if (!control) {
        m_error = warnings.empty() ? "no control" : warnings;
        return nullptr;
    }
    m_error = warnings;
    // Only the root receives the manager, and only after the whole tree is built. A parent that is
    // not a container leaves the control unattached and owned by the caller.
    if (manager) control->SetManager(manager);
    if (auto* container = dynamic_cast<CContainerUI*>(parent)) container->Add(control);
    return control;
}

}  // namespace ui
