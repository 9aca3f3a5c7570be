#pragma once
// A file drop zone: one button that opens the system's file chooser, and a surface that takes files
// dropped on it. Either way the screen receives local paths (the page never reads file contents).
// The label names the zone; the summary says what is chosen ("Belgeyi sürükleyin veya seçin").
#include "common.h"

namespace norvak::ui::components {

struct DropZoneProps {
    QString id;          // the chooser button's id; the other parts derive theirs from it
    QString label;       // "Belge dosyası"
    QString summary;     // the chosen file's name, "3 dosya seçildi", or the call to action
    QString hint;        // accepted types and sizes
    QString description; // a longer explanation under the hint
    QString message;     // a refusal ("Bu belge türü desteklenmiyor…"); announced when it appears
    QString accept;      // chooser filter: ".pdf,.docx,…"
    bool multiple = false;
    bool disabled = false;
};

// onFiles receives the chosen or dropped paths (Event::files).
Node dropZone(const DropZoneProps &props, Handler onFiles);

} // namespace norvak::ui::components
