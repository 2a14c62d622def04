#pragma once

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/MarkupRenderer.h"
#include "ui/RichText.h"
#include "ui/UiDefs.h"

namespace ui {

class CPaintManagerUI;
class CContainerUI;

// The base of every control of a described window: a widget with a name,
// a text, colours, a background image, a border and layout attributes.
// Texts set with SetText are plain (shown as typed); SetRichText and the
// "markup" attribute take the small markup of RichText.
class CControlUI : public QWidget {
    Q_OBJECT

public:
    CControlUI();
    ~CControlUI() override;

    // The class name as the windows test it ("ButtonUI", "ListTextElementUI").
    virtual std::string GetClass() const { return "ControlUI"; }

    const std::string& GetName() const { return m_name; }
    void SetName(std::string_view name) { m_name = std::string(name); }

    virtual std::string GetText() const { return m_text.PlainText(); }
    virtual void SetText(std::string_view plain);
    virtual void SetRichText(const RichText& text);
    // The width the text takes on one line, with the text padding.
    int TextExtent() const;
    const RichText& GetRichText() const { return m_text; }

    virtual void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const { return isEnabled(); }

    void SetBkImage(std::string_view image);
    const std::string& GetBkImage() const { return m_bkImage; }
    void SetBkColor(QColor color);
    void SetBorderColor(QColor color);
    void SetBorderSize(int size);
    void SetTextColor(QColor color);
    void SetDisabledTextColor(QColor color);
    void SetTextAlign(Qt::Alignment align);

    void SetUserData(std::string_view data) { m_userData = std::string(data); }
    const std::string& GetUserData() const { return m_userData; }
    void SetTag(std::uintptr_t tag) { m_tag = tag; }
    std::uintptr_t GetTag() const { return m_tag; }
    void SetToolTip(std::string_view tip);

    // Layout: a fixed size (0: take what the parent gives), a floating
    // position relative to the parent, outer padding.
    void SetFixedWidth(int cx);
    void SetFixedHeight(int cy);
    int GetFixedWidth() const { return m_fixedWidth; }
    int GetFixedHeight() const { return m_fixedHeight; }
    void SetFloat(bool floating);
    bool IsFloat() const { return m_float; }
    void SetPos(const QRect& pos);  // floating position (relative to the parent)
    QRect GetFloatPos() const { return m_floatPos; }
    void SetPadding(const QMargins& padding);
    QMargins GetPadding() const { return m_padding; }

    // The control's rectangle in its window's client coordinates.
    QRect GetPos() const;

    // One attribute as the description files write it; unknown names are
    // ignored. ApplyAttributeList takes several: name="value" name2="value".
    virtual void SetAttribute(std::string_view name, std::string_view value);
    void ApplyAttributeList(std::string_view list);

    CPaintManagerUI* GetManager() const { return m_manager; }
    virtual void SetManager(CPaintManagerUI* manager);
    CControlUI* GetParent() const;

    // This control or the first descendant with that name.
    virtual CControlUI* FindSubControl(std::string_view name);

    // Timers and wheel turns; the default leaves a wheel turn to the parent.
    virtual void DoEvent(TEventUI& event);

    // Tells the window's notifiers (nothing without a window).
    void SendNotify(std::string_view type, WPARAM wParam = 0, LPARAM lParam = 0, QPoint ptMouse = {});

    // Lays the control out again after a change of its size attributes.
    void NeedParentUpdate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    virtual void PaintBkColor(QPainter& painter);
    virtual void PaintBkImage(QPainter& painter);
    virtual void PaintStatusImage(QPainter& painter);
    virtual void PaintText(QPainter& painter);
    virtual void PaintBorder(QPainter& painter);

    // Draws a skin image into dest (the whole control when null).
    bool DrawImage(QPainter& painter, std::string_view spec, const QRect& dest = {});
    MarkupStyle TextStyle() const;
    // Draws a rich text into box in the control's text style, its images
    // read from the skins.
    void PaintRichText(QPainter& painter, const RichText& text, const QRect& box) const;
    QRect TextRect() const { return rect().marginsRemoved(m_textPadding); }
    QPoint ToWindow(QPoint local) const;

    std::string m_name;
    RichText m_text;
    std::string m_bkImage;
    QColor m_bkColor;
    QColor m_borderColor;
    int m_borderSize = 0;
    QColor m_textColor = Qt::black;
    QColor m_disabledTextColor = QColor(0xA7, 0xA6, 0xAA);
    Qt::Alignment m_textAlign = Qt::AlignLeft | Qt::AlignVCenter;
    QMargins m_textPadding;
    bool m_wrap = false;
    std::string m_userData;
    std::uintptr_t m_tag = 0;
    int m_fixedWidth = 0;
    int m_fixedHeight = 0;
    bool m_float = false;
    QRect m_floatPos;
    QMargins m_padding;
    bool m_visible = true;
    CPaintManagerUI* m_manager = nullptr;
};

// Small readers of attribute values, shared by the controls, the builder
// and the image specs.
QColor ParseColor(std::string_view text);
QRect ParseRect(std::string_view text);  // "l,t,r,b"
QMargins ParseMargins(std::string_view text);
QSize ParseSize(std::string_view text);  // "cx,cy"
bool ParseBool(std::string_view text);
int ParseInt(std::string_view text, int fallback = 0);

}  // namespace ui
