#pragma once
// The allow list window: one row per allowed pest; selected pests can be taken off the list. A modal
// dialog, created once; its sort settings last for the run.
#include "engine/engine_objects.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/list_sort.h"
#include "ui/listview.h"

#include <string>

class TfrmAllow : public ui::Form {
public:
    explicit TfrmAllow(TEngine& engine);

    void FormCreate();
    void FormShow();
    void lvObjectsChange(int row, bool selected);
    int lvObjectsCompare(const ui::ListRow& a, const ui::ListRow& b);
    void lvObjectsColumnClick(int column);
    void btnDelistClick();
    void btnHelpAllowClick();
    void btnCloseClick();

    bool IsListed(int pestId) const;
    void UpdateButtons();
    void UpdateTotal();

    ui::Label* lblAllowedItems;
    ui::ListView* lvObjects;
    ui::Label* lblTotalItems;
    ui::Label* lblItems;
    ui::Button* btnDelist;
    ui::Button* btnHelpAllow;
    ui::Button* btnClose;

    ui::SortState FSort;
    std::string FHelpAddress; // "AllowHelp" of res.ini
    TEngine& FEngine;         // the main window's, lent

    // "PestID" of an allow-list entry as a number: a text that is not a whole number counts as 0.
    static int PestIdValue(const std::wstring& text);

protected:
    void OnCreate() override { FormCreate(); }
    void OnShow() override { FormShow(); }
};
