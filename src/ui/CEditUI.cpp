/*
 * Places a frameless QLineEdit inside the label's frame. The control paints the background and
 * border, the line edit holds and draws the text, and user edits and Return reach the notifiers as
 * textchanged and return.
 */
#include "CEditUI.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <algorithm>

namespace ui {

// The line edit is a Qt child of this control. Qt emits textEdited only for user input, so SetText
// sends no textchanged.
CEditUI::CEditUI() : m_edit(new QLineEdit(this)) {
    m_edit->setFrame(false);
    m_textPadding = QMargins(4, 1, 4, 1);
    m_borderSize = 1;
    m_borderColor = QColor(0xb8, 0xbc, 0xc2);
    m_bkColor = Qt::white;
    connect(m_edit, &QLineEdit::textEdited, this, [this] { SendNotify("textchanged"); });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { SendNotify("return"); });
}

std::string CEditUI::GetText() const { return m_edit->text().toStdString(); }

void CEditUI::SetText(std::string_view plain) {
    m_edit->setText(QString::fromUtf8(plain.data(), static_cast<int>(plain.size())));
}

void CEditUI::SetEnabled(bool enabled) {
    CLabelUI::SetEnabled(enabled);
    m_edit->setEnabled(enabled);
}

void CEditUI::SetPasswordMode(bool password) {
    m_edit->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
}

void CEditUI::SetReadOnly(bool readOnly) { m_edit->setReadOnly(readOnly); }

// Zero or a negative count restores 32767, the line edit's default maximum length.
void CEditUI::SetMaxChar(int count) { m_edit->setMaxLength(count > 0 ? count : 32767); }

// text goes into the line edit, not into the label's own text. After the label has handled
// textcolor, fontsize or bold, the colour and font are copied onto the line edit, because the line
// edit draws the text.
void CEditUI::SetAttribute(std::string_view name, std::string_view value) {
    if (name == "text") SetText(value);
    else if (name == "password") SetPasswordMode(ParseBool(value));
    else if (name == "readonly") SetReadOnly(ParseBool(value));
    else if (name == "maxchar") SetMaxChar(ParseInt(value));
    else if (name == "numberonly") {
        if (ParseBool(value))
            m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_edit));
        else m_edit->setValidator(nullptr);
    } else CLabelUI::SetAttribute(name, value);
    if (name == "textcolor" || name == "fontsize" || name == "bold") {
        QPalette pal = m_edit->palette();
        pal.setColor(QPalette::Text, m_textColor);
        m_edit->setPalette(pal);
        m_edit->setFont(font());
    }
}

void CEditUI::resizeEvent(QResizeEvent* event) {
    CLabelUI::resizeEvent(event);
    // The text box fills the frame inside its border; the text padding is
    // kept as the box's own margins, so the box has no strip of another
    // colour between it and the frame (a disabled box is grey to the frame).
    const int border = std::max(0, m_borderSize);
    m_edit->setGeometry(rect().adjusted(border, border, -border, -border));
    // Example: a border of 1 and a text padding of 4,1,4,1 place the box one pixel inside each
    // edge, with text margins 3,0,3,0. Any padding smaller than the border gives 0.
    auto inside = [border](int pad) { return std::max(0, pad - border); };
    m_edit->setTextMargins(inside(m_textPadding.left()), inside(m_textPadding.top()), inside(m_textPadding.right()),
                           inside(m_textPadding.bottom()));
}

}  // namespace ui
