#pragma once

#include "app/FolderPicker.h"
#include "app/ListingModel.h"
#include "app/MemoView.h"
#include "app/PendingEvents.h"
#include "ui_Unit1.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QCloseEvent;

// The main window: the site directory, Analyze, the report and the listing.
class TForm1 : public QMainWindow, private Ui_TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The folder chooser that "..." and File > Open ask. Tests put their own here.
    void SetFolderPicker(std::unique_ptr<tamrisk::FolderPicker> Picker);

    // What ends the program once nothing runs any more; QCoreApplication::exit(0) unless a test
    // watches it instead.
    void SetEndProgram(std::function<void()> End);

    // The operation the listing calls between entries.
    void ProcessPendingEvents();

    tamrisk::ListingModel& ListingItems() { return Listing; }

    void Button1Click();
    void Button2Click();
    void FormCreate();
    void Edit1Change();
    void Button3Click();
    void N2Click();
    void N3Click();
    void N5Click();

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    QPlainTextEdit& BuildWidgets();
    // Ends the program now, or after the running Analyze when one runs.
    void RequestEnd();

    tamrisk::MemoView Report;
    tamrisk::ListingModel Listing;
    tamrisk::PendingEvents Events;
    std::unique_ptr<tamrisk::FolderPicker> Chooser;
    std::function<void()> EndProgram;
    int RunningAnalyses = 0;
    bool EndRequested = false;
};

// The main window, for the whole life of the program.
extern TForm1* Form1;
