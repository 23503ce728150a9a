// TLockBits: the lock bits dialog, where the operator picks the application and boot
// loader protection modes that the lock byte carries. Created once at start and only
// hidden between showings, so the choices stay for the whole run.
#pragma once

#include <array>

#include <QDialog>

#include "protocol/lock_bits.h"

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QGroupBox;
class QPushButton;

namespace corvexia {

class TLockBits : public QDialog, public LockBitsSelection {
    Q_OBJECT
public:
    explicit TLockBits(QWidget* parent = nullptr);

    QFrame* Panel1;
    QGroupBox* ModeRadioGroup;
    QGroupBox* ApplicationRadioGroup;
    QGroupBox* BootLoaderRadioGroup;
    QPushButton* CloseBitBtn;

    // LockBitsSelection: the items selected now, whether the dialog is shown or not.
    int ApplicationItem() const override;
    int BootLoaderItem() const override;
    int ModeItem() const;
    // The radio button of one item of one of the three groups.
    QAbstractButton* ItemButton(const QGroupBox* group, int item) const;

    // The lock byte and its complement from the application and boot loader groups; the
    // Mode group plays no part.
    LockBitsPairType ComputeLockBits() const;

    void FormCreate();
    void CloseBitBtnClick();

private:
    QButtonGroup* buttonsOf(const QGroupBox* group) const;

    std::array<QButtonGroup*, 3> buttonGroups_{};
};

}  // namespace corvexia
