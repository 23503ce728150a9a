#include "ui/Ulockbits/lock_bits_dialog.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

#include "ui/ui_fonts.h"

namespace corvexia {

namespace {

constexpr int FontPixelSize = 13;
// The client area of a 470 by 490 frame.
constexpr QSize ClientSize(462, 463);

// A radio group in the manner of a VCL TRadioGroup: the items share the group's height
// below its caption evenly.
QGroupBox* makeRadioGroup(QWidget* parent, const char* name, const QString& caption, const QStringList& items,
                          const QRect& geometry, QButtonGroup*& buttons) {
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    group->setGeometry(geometry);
    buttons = new QButtonGroup(group);
    constexpr int captionHeight = 18;
    constexpr int bottomMargin = 6;
    const int rowHeight = (geometry.height() - captionHeight - bottomMargin) / static_cast<int>(items.size());
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], group);
        button->setObjectName(QString("%1Item%2").arg(name).arg(i));
        button->setGeometry(10, captionHeight + i * rowHeight, geometry.width() - 18, rowHeight);
        buttons->addButton(button, i);
    }
    return group;
}

}  // namespace

TLockBits::TLockBits(QWidget* parent) : QDialog(parent) {
    setObjectName("LockBits");
    setWindowTitle("BootLoader Lock Bits to be program");
    // Only the close box; stays above ordinary windows while it is open.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFont(arialFont(FontPixelSize));
    resize(ClientSize);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(5, 8, 451, 402);

    ModeRadioGroup = makeRadioGroup(Panel1, "ModeRadioGroup", "Mode",
                                    {"Mode 1: No memory lock features enabled", "Mode 2: Further programming disbled",
                                     "Mode 3: Further programming and verification disabled"},
                                    QRect(13, 12, 426, 104), buttonGroups_[0]);
    ApplicationRadioGroup = makeRadioGroup(
        Panel1, "ApplicationRadioGroup", "Application Protection Modes (BLB0 mode)",
        {"Mode 1: No lock on SPM and LPM in Application section", "Mode 2: SPM prohibited in Application section",
         "Mode 3: LPM and SPM prohibited in Application section", "Mode 4: LPM prohibited in Application section"},
        QRect(13, 132, 426, 119), buttonGroups_[1]);
    BootLoaderRadioGroup = makeRadioGroup(
        Panel1, "BootLoaderRadioGroup", "Boot Loader Protection Modes (BLB1 mode)",
        {"Mode 1: No lock on SPM and LPM in Boot Loader section", "Mode 2: SPM prohibited in Boot Loader section",
         "Mode 3: LPM and SPM prohibited in Boot Loader section", "Mode 4: LPM prohibited in Boot Loader section"},
        QRect(13, 268, 426, 119), buttonGroups_[2]);
    // The memory lock is never programmed: the group only shows that Mode 1 stays.
    ModeRadioGroup->setEnabled(false);

    CloseBitBtn = new QPushButton("Close", this);
    CloseBitBtn->setObjectName("CloseBitBtn");
    CloseBitBtn->setGeometry(358, 417, 99, 34);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TLockBits::CloseBitBtnClick);

    FormCreate();
}

void TLockBits::FormCreate() {
    for (QButtonGroup* buttons : buttonGroups_) buttons->button(0)->setChecked(true);
}

void TLockBits::CloseBitBtnClick() {
    close();
}

QButtonGroup* TLockBits::buttonsOf(const QGroupBox* group) const {
    if (group == ModeRadioGroup) return buttonGroups_[0];
    if (group == ApplicationRadioGroup) return buttonGroups_[1];
    if (group == BootLoaderRadioGroup) return buttonGroups_[2];
    return nullptr;
}

QAbstractButton* TLockBits::ItemButton(const QGroupBox* group, int item) const {
    QButtonGroup* buttons = buttonsOf(group);
    return buttons ? buttons->button(item) : nullptr;
}

int TLockBits::ApplicationItem() const {
    return buttonGroups_[1]->checkedId();
}
int TLockBits::BootLoaderItem() const {
    return buttonGroups_[2]->checkedId();
}
int TLockBits::ModeItem() const {
    return buttonGroups_[0]->checkedId();
}

LockBitsPairType TLockBits::ComputeLockBits() const {
    return corvexia::ComputeLockBits(ApplicationItem(), BootLoaderItem());
}

}  // namespace corvexia
