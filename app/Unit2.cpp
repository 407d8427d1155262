#include "app/Unit2.h"

#include "app/Application.h"
#include "app/ErrorDisplay.h"
#include "app/Unit1.h"

#include <QCloseEvent>
#include <QLabel>

TForm2* Form2 = nullptr;

namespace {

// A dialog window for the window system, as only a dialog is kept above the window it belongs to
// (see TForm1::N5Click); with the whole frame of a main window all the same.
constexpr Qt::WindowFlags FrameFlags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

} // namespace

TForm2::TForm2(QWidget* Parent) : QWidget(Parent, FrameFlags) {
    setObjectName(QStringLiteral("Form2"));
    setupUi(this);
    move(375, 123); // the frame's place; uic keeps only the size of a window
    for (QLabel* Label : {Label1, Label2, Label3, Label4})
        tamrisk::FitLabelToText(*Label);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

void TForm2::Button1Click() {
    close();
}

void TForm2::closeEvent(QCloseEvent* Event) {
    Event->ignore(); // hidden by hand, so the order below holds
    tamrisk::RunGuarded([this] {
        hide();
        if (Form1 != nullptr) {
            Form1->show();
            Form1->setEnabled(true);
        }
    });
}
