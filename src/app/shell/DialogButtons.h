#pragma once

#include <functional>

class QDialog;
class QHBoxLayout;
class QString;
class QWidget;

namespace ui {
class SkinButton;
}

// A button named `id`, with the white face of a dialog's secondary buttons,
// that does not take Return while another control has the focus.
ui::SkinButton* DialogButton(QWidget* parent, const char* id, const QString& text);

// OK ("1", the blue default button) and Cancel ("2") at the right of a row.
// OK runs `onOk`; Cancel rejects the dialog.
QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk);
