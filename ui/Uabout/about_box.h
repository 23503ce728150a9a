// Tabout: the About box, made anew for each press of About and freed when it closes.
#pragma once

#include <QDialog>

#include <string>

class QFrame;
class QLabel;
class QPushButton;

namespace corvexia {

class Tabout : public QDialog {
    Q_OBJECT
public:
    // versionText: what the box shows each time it appears; it lives as long as the box.
    explicit Tabout(const std::string& versionText, QWidget* parent = nullptr);

    QLabel* Label1;
    QFrame* Panel1;
    QLabel* Label3;
    QLabel* Label4;
    QPushButton* OKButton;
    QLabel* Label2;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;

    void FormCreate();
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const std::string& versionText_;
};

}  // namespace corvexia
