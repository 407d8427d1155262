#pragma once

#include <QString>

class QLabel;

#include <functional>
#include <string_view>

namespace tamrisk {

// Settings the windows need before the first of them is made, once the application object exists:
// the stored font "MS Sans Serif" is not found on this platform, so a sans serif of similar width
// stands in for it; Qt's own texts are Russian; and Qt keeps no settings of its own on disk.
void PrepareApplication();

// Widens Label to its text, as a stored label takes the size of its text: the font standing in
// for the stored one may be wider.
void FitLabelToText(QLabel& Label);

// The error box's title for a program file: its name without folder, cut at the first ".", the
// first character as it stands and the rest in lower case ("Site.Check.bin" gives "Site").
QString ErrorBoxTitle(const QString& ProgramFile);

// The title for this process: ErrorBoxTitle of the name it was started under.
QString ApplicationTitle();

// The default error display: a critical message box with one OK button, modal to the whole
// application, run with exec() so that it holds whatever raised the error until OK. Message is
// shown by the "." rule of ErrorDisplayText.
void ShowErrorMessage(std::string_view Message);

// Runs the work of one command handler. An exception that leaves it ends the command where it
// stands and is shown by ShowErrorMessage here: Qt does not carry exceptions through its frames,
// so every handler's work goes through this one boundary.
void RunGuarded(const std::function<void()>& Command) noexcept;

} // namespace tamrisk
