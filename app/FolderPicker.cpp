#include "app/FolderPicker.h"

#include <QFileDialog>
#include <QStringList>

namespace tamrisk {

const char* const DialogFolderPicker::Prompt = "Please specify a directory";

std::optional<QString> DialogFolderPicker::Pick(QWidget& Owner) {
    QFileDialog Dialog(&Owner, QString::fromLatin1(Prompt));
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog on every desktop, so that the option below holds: the program only reads,
    // and the dialog's rename, delete and new-folder commands would change the disk.
    Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    Dialog.setOption(QFileDialog::ReadOnly, true);
    Dialog.setWindowModality(Qt::WindowModal);
    if (Dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList Chosen = Dialog.selectedFiles();
    if (Chosen.isEmpty())
        return std::nullopt;
    return WithoutTrailingSeparator(Chosen.first());
}

QString WithoutTrailingSeparator(QString Path) {
    while (Path.size() > 1 && Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
    return Path;
}

} // namespace tamrisk
