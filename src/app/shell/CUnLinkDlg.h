#pragma once

#include <QDialog>

class QCheckBox;

// Confirms that a folder stops being synced and asks whether its server
// folder is deleted too. OK ("1", "确定") stores the check box in
// g_unlinkDeleteRemote and accepts; Cancel ("2", "取消") rejects and
// leaves the flag as it was. Escape does nothing.
class CUnLinkDlg : public QDialog {
public:
    static constexpr unsigned kIconId = 128;

    explicit CUnLinkDlg(QWidget* parent = nullptr);

    void OnOk();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCheckBox* m_deleteRemote = nullptr;  // 1090
};
