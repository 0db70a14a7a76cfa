#pragma once
// The common part of the two windows that show a pest's name, category and description above a list
// of objects (type and location): the pest details window and the quarantine session details window.
// Both read the same texts, sort their objects the same way and show a description's web address as
// a link in place of the description.
#include "kvapi/kvctl_intf.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/list_sort.h"
#include "ui/listview.h"

#include <string>

class TfrmPestObjects : public ui::Form {
public:
    void FormCreate();
    void lvObjectsColumnClick(int column);
    int lvObjectsCompare(const ui::ListRow& a, const ui::ListRow& b);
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

    ui::SortState FSort;

protected:
    // Where the two windows differ.
    struct Layout {
        int clientHeight;
        int descriptionWidth; // the description and its link share this place
        int descriptionHeight;
        int listTop;
        int listHeight;
        const wchar_t* valueText; // design texts of the value labels
        const wchar_t* descText;
        const wchar_t* linkText;
        const wchar_t* countText;
        bool arialValues; // the name and category in Arial
    };
    explicit TfrmPestObjects(const Layout& layout);

    // The description as plain text, or its web address alone as a link when it has one.
    void ShowDescription(const std::wstring& description);
    // Plain text only: the link is emptied and hidden.
    void ShowPlainDescription(const std::wstring& text);

    void OnCreate() override { FormCreate(); }
    // Each showing starts at the window's own size, fitted to its description: a size the user gave it
    // lasts while it is open, and nothing of it is kept.
    void OnShow() override;
    void OnDpiChanged() override { FitDescription(); }
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    // The description wraps in its place, which grows to hold every line of it: the list, the count and
    // Close move down and the window grows by as much as it lacks (as far as the screen allows), at every
    // DPI.
    void FitDescription();
    // The description's height at the present width, in layout units.
    int DescriptionHeight();
    // Every control placed for the client area as it is: the description and the list as wide as the
    // window, the list as tall as the rest leaves, the count and Close at the bottom, Close at the right.
    void Arrange();
    // The smallest client area: the layout's, with the description's extra lines.
    SIZE SmallestClient();

    const Layout layout_;
    int listWidth_ = 0; // the list's width at the last arrangement, for its Location column to follow
    bool arranging_ = false;
    bool built_ = false; // every control exists: sizes may be handled
};
