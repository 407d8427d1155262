#pragma once

class QLabel;

namespace tamrisk {

// Settings the windows need before the first of them is made, once the application object exists:
// the stored font "MS Sans Serif" is not found on this platform, so a sans serif of similar width
// stands in for it; Qt's own texts are Russian; and Qt keeps no settings of its own on disk.
void PrepareApplication();

// Widens Label to its text, as a stored label takes the size of its text: the font standing in
// for the stored one may be wider.
void FitLabelToText(QLabel& Label);

} // namespace tamrisk
