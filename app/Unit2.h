#pragma once

#include "ui_Unit2.h"

#include <QWidget>

class QCloseEvent;

// The About window. It is only shown and hidden, so its place and size carry over between openings.
// It has no parent widget; while shown it is transient for the main window.
class TForm2 : public QWidget, private Ui_TForm2 {
    Q_OBJECT
public:
    explicit TForm2(QWidget* Parent = nullptr);

    void Button1Click();

protected:
    // Every way of closing ends here: hide, then give the main window back.
    void closeEvent(QCloseEvent* Event) override;
};

// The About window, for the whole life of the program.
extern TForm2* Form2;
