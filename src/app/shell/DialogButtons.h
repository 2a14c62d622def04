#pragma once

#include <functional>

class QDialog;
class QHBoxLayout;
class QPushButton;
class QString;
class QWidget;

// A button named `id` that does not take Return while another control has
// the focus.
QPushButton* DialogButton(QWidget* parent, const char* id, const QString& text);

// OK ("1", the default button) and Cancel ("2") at the right of a row.
// OK runs `onOk`; Cancel rejects the dialog.
QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk);
