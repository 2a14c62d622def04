/*
 * Mirrors a tree of Node objects in the flat rows of the underlying list. InsertTreeRow puts each
 * row after its parent's last descendant, so a node's subtree fills one run of rows from its first
 * child to its last descendant. Inserting, dropping and toggling change nodes and rows together,
 * and removing a tagged row through Remove goes back through the tree. m_root owns every node
 * through the children vectors. A wheel notch sets a signed speed that the list's timer applies
 * over m_steps ticks; each tick's step shrinks with the square of the share of ticks left.
 */
#include "ui/controls/GameListUI.h"

#include <algorithm>
#include <cmath>

#include "ui/CListLabelElementUI.h"
#include "ui/CPaintManagerUI.h"

namespace ui {

namespace {
constexpr const char* kTopRowImage = "file='tree_top.png' corner='2,1,2,1' fade='100'";
constexpr int kWheelStep = 8;       // added per notch while the speed keeps its direction
constexpr int kWheelTurnStep = 12;  // added per notch against the current direction
// Caps the speed at 100 either way, which gives the longest run: floor(sqrt(100)) × 5 = 50 ticks.
constexpr int kMaxDelta = 100;
constexpr unsigned kStepsPerRoot = 5;
}  // namespace

// Deleting a node deletes its whole subtree, so m_root frees the tree. A node must be unlinked
// from its parent before it is deleted alone.
GameListUI::Node::~Node() {
    for (Node* child : children) delete child;
}

GameListUI::GameListUI() : m_root(std::make_unique<Node>()) {
    m_root->expanded = true;
    SetHorizontalScroll(true);
}

GameListUI::~GameListUI() = default;

GameListUI::Node* GameListUI::NodeOf(CControlUI* row) { return row ? reinterpret_cast<Node*>(row->GetTag()) : nullptr; }

GameListUI::Node* GameListUI::LastDescendant(Node* node) {
    while (!node->children.empty()) node = node->children.back();
    return node;
}

RichText GameListUI::RowText(const Node& node) {
    RichText text = RichText::Markup("<x 6>");
    for (int i = 0; i < node.level; ++i) text.AppendMarkup("<x 24>");
    text.AppendMarkup(node.expanded ? "<a><i tree_expand.png 2 1></a>" : "<a><i tree_expand.png 2 0></a>");
    // The icon is a skin image the program names.
    if (!node.icon.empty()) text.AppendMarkup("<x 4><i " + node.icon + "><x 4>");
    if (node.bold) text.AppendMarkup("<b>");
    // The node's text is a name from outside: never read as markup.
    text.AppendPlain(node.text);
    if (node.bold) text.AppendMarkup("</b>");
    return text;
}

// Example: a top node (level 0) gives [2, 26), and a level-2 node gives [50, 74).
std::pair<int, int> GameListUI::ExpanderSpan(const Node* node) {
    if (!node || !node->parent) return {0, 0};
    const int left = node->level * kIndent + kExpanderLeft;
    return {left, left + kIndent};
}

GameListUI::Node* GameListUI::InsertTreeRow(std::string_view text, Node* parent) {
    if (!parent) parent = m_root.get();
    auto node = std::make_unique<Node>();
    node->parent = parent;
    node->level = parent->level + 1;
    // Top nodes start expanded and deeper nodes start collapsed. A new row is hidden from the
    // start when its parent is collapsed or its parent's row is hidden.
    node->expanded = parent == m_root.get();
    node->text = std::string(text);
    auto* row = new CListLabelElementUI;
    node->row = row;
    if (parent != m_root.get() && (!parent->expanded || !parent->row->IsVisible())) row->SetVisible(false);
    row->SetRichText(RowText(*node));
    if (node->level == 0) {
        row->SetBkImage(kTopRowImage);
        row->SetFixedHeight(kTopRowHeight);
    } else {
        row->SetFixedHeight(kRowHeight);
    }
    row->SetTag(reinterpret_cast<std::uintptr_t>(node.get()));

    // The row goes after the parent's whole subtree, right after the parent's own row when the
    // parent has no children, or first in an empty tree.
    int index = 0;
    if (!parent->children.empty()) index = GetItemIndex(LastDescendant(parent)->row) + 1;
    else if (parent != m_root.get()) index = GetItemIndex(parent->row) + 1;
    // On failure the unique_ptr frees the node, which is not yet among the parent's children.
    if (index < 0 || !CListUI::AddAt(row, index)) {
        delete row;
        return nullptr;
    }
    parent->children.push_back(node.get());
    return node.release();
}

void GameListUI::RemoveNodeRows(Node* node) {
    // Children's rows go first. Clearing the tag and calling CListUI::Remove directly keeps this
    // removal from coming back into DropTreeRows through GameListUI::Remove.
    for (Node* child : node->children) RemoveNodeRows(child);
    if (node->row) {
        CListLabelElementUI* row = node->row;
        node->row = nullptr;
        row->SetTag(0);
        CListUI::Remove(row);
    }
}

void GameListUI::Unlink(Node* node) {
    if (!node->parent) return;
    auto& siblings = node->parent->children;
    // Unlinking first stops the parent's destructor from deleting this node a second time.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    node->parent = nullptr;
}

bool GameListUI::DropTreeRows(Node* node) {
    if (!node || node == m_root.get()) return false;
    RemoveNodeRows(node);
    Unlink(node);
    delete node;
    return true;
}

void GameListUI::ToggleBranch(Node* node, bool visible) {
    if (!node || node == m_root.get() || node->expanded == visible) return;
    node->expanded = visible;
    if (node->row) node->row->SetRichText(RowText(*node));
    // A hidden or childless node only gets its expander redrawn; the rows below keep the
    // visibility they already have.
    if (!node->row || !node->row->IsVisible() || node->children.empty()) return;
    const int first = GetItemIndex(node->children.front()->row);
    const int last = GetItemIndex(LastDescendant(node)->row);
    if (first < 0 || last < first) return;
    // Parents come before their children, so each parent's row is settled
    // before its children's rows are looked at.
    for (int i = first; i <= last; ++i) {
        CControlUI* row = GetItemAt(i);
        Node* n = NodeOf(row);
        if (!n || !n->parent || !n->parent->row) continue;
        row->SetVisible(n->parent->expanded && n->parent->row->IsVisible());
    }
    NeedUpdate();
}

void GameListUI::SetNodeLook(Node* node, std::string_view icon, bool bold) {
    if (!node || node == m_root.get()) return;
    node->icon = std::string(icon);
    node->bold = bold;
    if (node->row) node->row->SetRichText(RowText(*node));
    NeedUpdate();
}

int GameListUI::ContentWidth() const {
    int widest = 0;
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* row = GetItemAt(i);
        if (row->IsVisible()) widest = std::max(widest, row->TextExtent());
    }
    return widest;
}

bool GameListUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool GameListUI::AddAt(CControlUI* control, int index) {
    if (!control || control->GetClass() != "ListLabelElementUI") return false;
    return CListUI::AddAt(control, index);
}

bool GameListUI::Remove(CControlUI* control) {
    // A row that maps to a node takes its whole subtree with it; a row without a node is removed
    // alone.
    if (!control || control->GetClass() != "ListLabelElementUI" || GetItemIndex(control) < 0) return false;
    if (Node* node = NodeOf(control)) return DropTreeRows(node);
    return CListUI::Remove(control);
}

bool GameListUI::RemoveAt(int index) { return Remove(GetItemAt(index)); }

void GameListUI::RemoveAll() {
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetTag(0);
    CListUI::RemoveAll();
    m_root = std::make_unique<Node>();
    m_root->expanded = true;
}

void GameListUI::SetVisible(bool visible) {
    if (visible == IsVisible()) return;
    CListUI::SetVisible(visible);
}

void GameListUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_SCROLLWHEEL) {
        OnWheel(event.wheelDelta);
        event.handled = true;
        return;
    }
    if (event.Type == UIEVENT_TIMER && event.wParam == kScrollTimerId) {
        OnScrollTick();
        event.handled = true;
        return;
    }
    CListUI::DoEvent(event);
}

void GameListUI::OnWheel(int wheelDelta) {
    if (wheelDelta == 0) return;
    int current = 0;
    // current is the speed the last run had faded to, share² × m_delta: with 10 steps, 5 left and
    // a speed of 16 it is 0.25 × 16 = 4.
    if (m_steps > 0) {
        const double share = static_cast<double>(m_left) / m_steps;
        current = static_cast<int>(share * share * m_delta);
    }
    // From rest, one notch up gives speed 8 over floor(sqrt(8)) × 5 = 10 ticks. A second notch at
    // once gives 16 over 20 ticks, while a down notch instead gives 8 − 12 = −4.
    if (wheelDelta > 0) m_delta = m_delta >= 0 ? current + kWheelStep : current + kWheelTurnStep;
    else m_delta = m_delta <= 0 ? current - kWheelStep : current - kWheelTurnStep;
    m_delta = std::clamp(m_delta, -kMaxDelta, kMaxDelta);
    m_steps = static_cast<unsigned>(std::sqrt(static_cast<double>(std::abs(m_delta)))) * kStepsPerRoot;
    m_left = m_steps;
    if (m_manager) m_manager->SetTimer(this, kScrollTimerId, kScrollTimerMs);
}

void GameListUI::OnScrollTick() {
    if (m_left > 0) {
        --m_left;
        const double share = static_cast<double>(m_left) / m_steps;
        // The first tick at speed 8 with 10 steps moves by int(0.81 × 8) = 6. A positive speed
        // lowers the scroll position, toward the top.
        const int d = static_cast<int>(share * share * m_delta);
        const int pos = GetScrollPos().height();
        // The run ends once the step falls to 0, or once the list already stands at the end it is
        // moving toward.
        if ((d > 0 && pos != 0) || (d < 0 && pos < GetScrollRange().height())) {
            SetScrollPos(QSize(GetScrollPos().width(), pos - d));
            return;
        }
    }
    StopScrolling();
}

void GameListUI::StopScrolling() {
    m_delta = 0;
    m_steps = 0;
    m_left = 0;
    if (m_manager) m_manager->KillTimer(this, kScrollTimerId);
}

}  // namespace ui
