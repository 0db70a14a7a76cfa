#pragma once
// The pest details window: name, category and description of one detected pest and every object of it
// that the scan found. Created once, filled anew for each request, shown without blocking.
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/listview.h"

class TfrmDetails : public ui::Form {
public:
    TfrmDetails();

    void FormCreate();
    void btnCloseClick();
    void lblDescLinkClick();
    void lvObjectsColumnClick(int column);
    int lvObjectsCompare(const ui::ListRow& a, const ui::ListRow& b);

    ui::Label* _lblName;
    ui::Label* _lblCategory;
    ui::Label* lblDescription;
    ui::Label* lblName;
    ui::Label* lblCategory;
    ui::Label* lblDescText;
    ui::Label* lblDescLink;
    ui::ListView* lvObjects;
    ui::Label* lblObjects;
    ui::Label* lblCount;
    ui::Button* btnClose;

    int FSortColumn = 0;
    bool FSortDescending = false;

protected:
    void OnCreate() override { FormCreate(); }
};
