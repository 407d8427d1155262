#include "app/ErrorDisplay.h"

#include "rtl/IoError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <string>

namespace tamrisk {

QString ErrorBoxTitle(const QString& ProgramFile) {
    QString Name = QFileInfo(ProgramFile).fileName();
    const auto Dot = Name.indexOf(QLatin1Char('.'));
    if (Dot >= 0)
        Name.truncate(Dot);
    if (Name.size() > 1)
        Name = Name.left(1) + Name.mid(1).toLower();
    return Name;
}

QString ApplicationTitle() {
    // The name it was started under, as a copy or a link of another name shows that name.
    QString Program = QCoreApplication::arguments().value(0);
    if (Program.isEmpty())
        Program = QCoreApplication::applicationFilePath();
    return ErrorBoxTitle(Program);
}

void ShowErrorMessage(std::string_view Message) {
    const std::string Text = ErrorDisplayText(Message);
    QMessageBox Box(QMessageBox::Critical, ApplicationTitle(),
                    QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())),
                    QMessageBox::Ok);
    Box.setTextFormat(Qt::PlainText); // a message is never markup, whatever it holds
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}

void RunGuarded(const std::function<void()>& Command) noexcept {
    // The box is shown after the handler's stack has unwound, so the files and folders the command
    // held are closed while the user reads it.
    std::string Message;
    try {
        Command();
        return;
    } catch (...) {
        Message = CurrentErrorMessage();
    }
    try {
        ShowErrorMessage(Message);
    } catch (...) {
        // Nothing is left to show it with; the loop goes on.
    }
}

} // namespace tamrisk
