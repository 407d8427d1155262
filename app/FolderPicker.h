#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace tamrisk {

// Asks the user for a folder. The window holds one, so tests can answer in place of the dialog.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;

    // Shows the chooser modal over Owner and returns once it is closed: the accepted folder's full
    // path, without a "/" at its end unless it is "/", or nothing when the user cancelled.
    virtual std::optional<QString> Pick(QWidget& Owner) = 0;
};

// The folder chooser: Qt's own QFileDialog for folders only, read-only, so no command of it can
// change the disk. It keeps no history (see PrepareApplication).
class DialogFolderPicker final : public FolderPicker {
public:
    static const char* const Prompt; // "Please specify a directory"

    std::optional<QString> Pick(QWidget& Owner) override;
};

// Path without its trailing separators; "/" stays "/".
QString WithoutTrailingSeparator(QString Path);

} // namespace tamrisk
