#include "ui/Uabout/about_box.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "ui/design_colors.h"
#include "ui/ui_fonts.h"
#include "ui/window_placement.h"

namespace corvexia {

namespace {

constexpr QSize ClientSize(392, 173);
constexpr int TextPixelSize = 12;
constexpr int VersionPixelSize = 13;

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QPoint& place, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->move(place);
    label->adjustSize();
    return label;
}

}  // namespace

Tabout::Tabout(const std::string& versionText, QWidget* parent) : QDialog(parent), versionText_(versionText) {
    setObjectName("about");
    setWindowTitle(QString::fromUtf8("프로그램 정보"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFont(gulimFont(TextPixelSize));
    setFixedSize(ClientSize);

    Label1 = makeLabel(this, "Label1", QString(), QPoint(12, 10), gulimFont(VersionPixelSize, true));
    SetDesignTextColor(*Label1, Qt::blue);

    const QFont text = gulimFont(TextPixelSize);
    Label2 = makeLabel(this, "Label2", QString::fromUtf8("제작: Corvexia 프로젝트"), QPoint(13, 34), text);
    Label7 = makeLabel(this, "Label7", QString::fromUtf8("Corvexia 개발자들이 관리합니다."), QPoint(13, 50), text);
    Label5 = makeLabel(this, "Label5", QString::fromUtf8("1) AVR 부트로더 프로그램입니다."), QPoint(12, 77), text);
    Label6 = makeLabel(this, "Label6", QString::fromUtf8("2) ATmega용 시리얼 부트로더 프로그래머입니다."),
                       QPoint(12, 96), text);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(8, 123, 378, 3);

    const QFont mono = courierFont(TextPixelSize);
    Label3 = makeLabel(this, "Label3", "Project: Corvexia", QPoint(14, 130), mono);
    Label4 = makeLabel(this, "Label4", "Issues : Corvexia tracker", QPoint(14, 146), mono);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(293, 140, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate();
}

void Tabout::FormCreate() {
    placeCentredOn(*this, parentWidget());
}

void Tabout::FormShow() {
    Label1->setText(QString::fromLocal8Bit(versionText_.c_str()));
    Label1->adjustSize();
}

void Tabout::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void Tabout::keyPressEvent(QKeyEvent* event) {
    // Esc is the box's cancel key and presses OK, as Enter does.
    if (event->key() == Qt::Key_Escape) {
        OKButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace corvexia
