#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/CListUI.h"

namespace ui {

class CListLabelElementUI;

// A list used as a tree: each row is a CListLabelElementUI whose tag points
// to its tree node; a row shows its node's text indented by level behind an
// expander icon ("tree_expand.png": part 0 collapsed, part 1 expanded). Top
// rows stand out with their own background. Wheel turns scroll smoothly:
// each notch adds to a scroll speed that fades over a few timer ticks. Rows
// wider than the list (deep folders, long names) scroll sideways.
class GameListUI : public CListUI {
    Q_OBJECT

public:
    // One node of the tree; the root has no row. A node owns its children.
    struct Node {
        std::vector<Node*> children;  // in insertion order
        Node* parent = nullptr;       // null for the root
        int level = -1;               // -1 the root, 0 the top nodes, +1 per generation
        bool expanded = false;        // whether the children are shown
        std::string text;             // the node's text, plain
        std::string icon;             // an image shown before the text (none when empty)
        bool bold = false;            // the text in bold
        CListLabelElementUI* row = nullptr;
        std::uintptr_t data = 0;  // the caller's own value for the node

        ~Node();
    };

    static constexpr int kIndent = 24;       // pixels per level
    static constexpr int kExpanderLeft = 2;  // the icon's left edge within its level's step
    static constexpr int kTopRowHeight = 33;
    static constexpr int kRowHeight = 27;
    static constexpr UINT kScrollTimerId = 10;
    static constexpr UINT kScrollTimerMs = 50;

    GameListUI();
    ~GameListUI() override;

    std::string GetClass() const override { return "GameListUI"; }

    Node* GetRoot() const { return m_root.get(); }
    // The node a row shows, or null.
    static Node* NodeOf(CControlUI* row);

    // Adds a row for text under parent (the root when null), after the
    // parent's last descendant; the new node, or null when the row could
    // not be inserted.
    Node* InsertTreeRow(std::string_view text, Node* parent = nullptr);
    // Removes the node's rows and the node with its subtree; false for null
    // or the root.
    bool DropTreeRows(Node* node);
    // Expands (visible) or collapses the node.
    void ToggleBranch(Node* node, bool visible);
    // Gives the node's row an icon before its text and a bold or normal text.
    void SetNodeLook(Node* node, std::string_view icon, bool bold);
    // The horizontal range of the node's expander icon, in pixels from the
    // row's left edge ([first, second)); empty for the root or null.
    static std::pair<int, int> ExpanderSpan(const Node* node);
    // The row's text of a node: indentation, expander, the icon and the
    // text (plain, in bold when the node asks for it).
    static RichText RowText(const Node& node);

    // Rows only of class "ListLabelElementUI"; removing a row removes its
    // node with the subtree.
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;
    void SetVisible(bool visible) override;
    void DoEvent(TEventUI& event) override;
    int ContentWidth() const override;

    // The smooth scrolling state (all 0 at rest).
    int GetScrollDelta() const { return m_delta; }
    unsigned GetScrollSteps() const { return m_steps; }
    unsigned GetScrollStepsLeft() const { return m_left; }

private:
    static Node* LastDescendant(Node* node);
    void RemoveNodeRows(Node* node);
    void Unlink(Node* node);
    void OnWheel(int wheelDelta);
    void OnScrollTick();
    void StopScrolling();

    std::unique_ptr<Node> m_root;
    int m_delta = 0;
    unsigned m_steps = 0;
    unsigned m_left = 0;
};

}  // namespace ui
