#pragma once
// The pest details window: name, category and description of one detected pest and every object of it
// that the scan found. Created once, filled anew for each request, shown without blocking.
#include "details/pest_objects_form.h"

#include "scan/detection.h"

class TCPestDatabase;

class TfrmDetails : public TfrmPestObjects {
public:
    TfrmDetails();

    // Fills the window with the objects of one pest (the detection records carrying its id, in their
    // order, then the objects of it the scan left on purpose, each with why) and what the pest database
    // says of it, then shows it. Returns false, leaving the window as it was, when no record carries the
    // id. The pest database is asked before anything changes, so an engine failure leaves the window as it
    // was too.
    bool ShowPest(int pestId, const TDetections& detections, const TSpared& spared, TCPestDatabase& database);
};
