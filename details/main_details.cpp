// The main window's way into the pest details window: the View Details button (and a double click on
// a results row, which clicks it).
#include "app/forms.h"
#include "app/main_window/uMain.h"
#include "details/uDetails.h"
#include "scan/file_names.h"

void TfrmMain::btnDetailsClick() {
    const int row = lvPests->SelectedIndex();
    if (row < 0) return;
    CorrectFileNames(FDetections);
    if (TfrmDetails* details = frmDetails())
        details->ShowPest(static_cast<int>(lvPests->ItemData(row)), FDetections, *FEngine.PestDatabase);
}
