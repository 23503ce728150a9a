/*
 * Checks the lock bits dialog alone and as part of the main window. The radio items chosen in its
 * two enabled groups make one lock byte, which goes out to the target followed by its complement.
 * The window owns a single dialog whose choices outlast its being closed, so the target's request
 * is answered from it while it is hidden.
 */
#include "ui/Ulockbits/lock_bits_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include "ui_support.h"

namespace corvexia::testing {
namespace {

TEST(LockBitsDialogTest, StartsAtModeOneEverywhereWithTheModeGroupFixed) {
    TLockBits dialog;
    EXPECT_EQ(dialog.ModeItem(), 0);
    EXPECT_EQ(dialog.ApplicationItem(), 0);
    EXPECT_EQ(dialog.BootLoaderItem(), 0);
    EXPECT_FALSE(dialog.ModeRadioGroup->isEnabled());
    EXPECT_EQ(dialog.ComputeLockBits(), (LockBitsPairType{0xFF, 0x00}));
    EXPECT_EQ(dialog.windowTitle(), "BootLoader Lock Bits to be program");
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST(LockBitsDialogTest, ComputesTheLockByteFromTheTwoEnabledGroups) {
    struct Case {
        int application, bootLoader;
        LockBitsPairType pair;
    };
    // The application item sets bits 3 and 2, the boot loader item bits 5 and 4; items 0 to 3
    // stand for 11, 10, 00 and 01. So 3 and 1 give 1110 0111, which is 0xE7, and its complement
    // 0x18.
    for (const Case& c : {Case{2, 2, {0xC3, 0x3C}}, Case{3, 1, {0xE7, 0x18}}, Case{1, 3, {0xDB, 0x24}}}) {
        TLockBits dialog;
        dialog.ItemButton(dialog.ApplicationRadioGroup, c.application)->click();
        dialog.ItemButton(dialog.BootLoaderRadioGroup, c.bootLoader)->click();
        EXPECT_EQ(dialog.ComputeLockBits(), c.pair) << c.application << "/" << c.bootLoader;
    }
}

// The dialog is the one made at start: shown modally, closed, shown again, it presents
// the choices left last time, and the target gets them while it is hidden.
TEST_F(WindowTest, LockBitsDialogKeepsItsChoicesBetweenShowings) {
    writeSettings(settingsWithPty());
    TDizoMain& w = start();
    TLockBits* const dialog = w.LockBits;
    ASSERT_NE(dialog, nullptr);

    bool sawModal = false;
    // Has to be set up before the click, because the click returns only after the modal dialog has
    // closed.
    whenModalOpens([&](QWidget* modal) {
        sawModal = modal == dialog && dialog->isModal();
        dialog->ItemButton(dialog->ApplicationRadioGroup, 3)->click();
        dialog->ItemButton(dialog->BootLoaderRadioGroup, 1)->click();
        dialog->CloseBitBtn->click();
    });
    w.LockBitButton->click();
    EXPECT_TRUE(sawModal);
    EXPECT_FALSE(dialog->isVisible());

    // No item has the number -1, so these values show if the second dialog did not open.
    int applicationShown = -1, bootLoaderShown = -1;
    whenModalOpens([&](QWidget*) {
        applicationShown = dialog->ApplicationItem();
        bootLoaderShown = dialog->BootLoaderItem();
        dialog->close();  // the close box
    });
    w.LockBitButton->click();
    EXPECT_EQ(w.LockBits, dialog);
    EXPECT_EQ(applicationShown, 3);
    EXPECT_EQ(bootLoaderShown, 1);

    w.LockBitProgram->click();
    pty.write({0x26});
    EXPECT_EQ(pty.read(2), (std::vector<std::uint8_t>{0xE7, 0x18}));
    EXPECT_EQ(messageLines().back(), "Sending LockBits......0xE7");
}

}  // namespace
}  // namespace corvexia::testing
