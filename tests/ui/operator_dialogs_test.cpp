#include "ui/Umain/operator_dialogs.h"

#include <functional>
#include <ostream>
#include <string>

#include "ui_support.h"

namespace corvexia::testing {
namespace {

struct DialogCall {
    const char* name;
    std::function<void(OperatorDialogs&)> call;
    ShownBox box;
};

void PrintTo(const DialogCall& call, std::ostream* out) {
    *out << call.name;
}

class EndingAwareDialogsTest : public ::testing::TestWithParam<DialogCall> {};

// Until the program is being ended, each box is the wrapped dialogs' own.
TEST_P(EndingAwareDialogsTest, ShowsTheBoxUntilTheProgramIsEnding) {
    RecordingDialogs shown;
    EndingAwareDialogs dialogs(shown);
    ::testing::internal::CaptureStderr();
    GetParam().call(dialogs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shown.shown, std::vector<ShownBox>{GetParam().box});
}

// Once it is, nobody may answer a box: its text goes to standard error and nothing opens.
// This is the second of two boxes at start-up when the request closed the first.
TEST_P(EndingAwareDialogsTest, PrintsTheTextOnceTheProgramIsEnding) {
    RecordingDialogs shown;
    EndingAwareDialogs dialogs(shown);
    dialogs.SetEnding();
    ::testing::internal::CaptureStderr();
    GetParam().call(dialogs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "corvexia: " + GetParam().box.text + "\n");
    EXPECT_TRUE(shown.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, EndingAwareDialogsTest,
    ::testing::Values(DialogCall{"Captioned",
                                 [](OperatorDialogs& d) {
                                     d.ShowCaptionedMessage(nullptr, "No fine port", "Corvexia");
                                 },
                                 {ShownBox::Captioned, "No fine port", "Corvexia"}},
                      DialogCall{"ErrorDialog",
                                 [](OperatorDialogs& d) { d.ShowErrorDialog(nullptr, "Error opening /dev/x"); },
                                 {ShownBox::ErrorDialog, "Error opening /dev/x", ""}},
                      DialogCall{"Plain",
                                 [](OperatorDialogs& d) { d.ShowPlainMessage(nullptr, "Get state error"); },
                                 {ShownBox::Plain, "Get state error", ""}},
                      DialogCall{"Error",
                                 [](OperatorDialogs& d) { d.ShowError(nullptr, "Unable to write to x.INI"); },
                                 {ShownBox::Error, "Unable to write to x.INI", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndingAwareFileDialogTest, IsCancelledOnceTheProgramIsEnding) {
    RecordingDialogs shown;
    shown.answers = {{"/tmp/first.hex"}, {"/tmp/second.hex"}};
    EndingAwareDialogs dialogs(shown);
    EXPECT_EQ(dialogs.ChooseHexFiles(nullptr), QStringList{"/tmp/first.hex"});
    dialogs.SetEnding();
    EXPECT_TRUE(dialogs.Ending());
    EXPECT_TRUE(dialogs.ChooseHexFiles(nullptr).isEmpty());
    EXPECT_EQ(shown.fileDialogsShown, 1);
}

}  // namespace
}  // namespace corvexia::testing
