#pragma once
// The quarantine session details window: the objects of one session, and the name, category and
// description of the selected object's pest. A modal dialog, created once.
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/listview.h"

class TfrmSessInfo : public ui::Form {
public:
    TfrmSessInfo();

    void FormCreate();
    void lvObjectsChange(int row, bool selected);
    int lvObjectsCompare(const ui::ListRow& a, const ui::ListRow& b);
    void lvObjectsColumnClick(int column);
    void lblDescLinkClick();
    void btnCloseClick();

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
