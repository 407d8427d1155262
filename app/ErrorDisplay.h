#pragma once

#include <QString>

#include <functional>
#include <string_view>

namespace tamrisk {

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
