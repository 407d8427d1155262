#include "app/Application.h"

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QLibraryInfo>
#include <QSettings>
#include <QStringList>
#include <QTranslator>

namespace tamrisk {

void PrepareApplication() {
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    // Qt's file dialog stores its history and last folder in the user's settings when it closes,
    // and has no switch for that. Under a device no folder can be made in, so there is no file to
    // write, even for root, and none of another program's is read.
    for (const QSettings::Format Format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(Format, QSettings::UserScope, QStringLiteral("/dev/null"));
    // Qt's own texts (the chooser's labels, buttons and questions, the standard buttons of a box)
    // in the window's language. Without the catalogue they stay English.
    auto* QtTexts = new QTranslator(QCoreApplication::instance());
    if (QtTexts->load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(QtTexts);
    else
        delete QtTexts;
}

void FitLabelToText(QLabel& Label) {
    const int Needed = Label.sizeHint().width();
    if (Needed > Label.width())
        Label.resize(Needed, Label.height());
}

} // namespace tamrisk
