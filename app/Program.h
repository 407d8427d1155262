#pragma once

#include "app/Unit1.h"
#include "app/Unit2.h"

namespace tamrisk {

// The program's start-up, the same in the program, the window benchmark and the window tests.
// Made once the application object exists, it makes the main window and then the About window,
// publishes them as Form1 and Form2 and shows the main window; gone, it takes Form1 and Form2 back
// before the windows go. What is process-wide is set by the first one a process makes, before its
// windows: the tests make one for each case.
class Program {
public:
    Program();
    ~Program();

    TForm1& MainWindow() { return Main; }
    TForm2& AboutWindow() { return About; }

private:
    // The open-file limit, PrepareApplication, the window icon, and an application that goes on
    // with no window shown; set once per process.
    struct ProcessSettings {
        ProcessSettings();
    };

    ProcessSettings Settings; // first, so that it comes before the windows
    TForm1 Main;
    TForm2 About;
};

} // namespace tamrisk
