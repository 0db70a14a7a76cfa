#pragma once
// The sort order of a list, set by clicks on its column headers; the same rule for every list window.
#include "ui/listview.h"

namespace ui {

class SortState {
public:
    int Column() const { return column_; }
    bool Descending() const { return descending_; }

    // A click makes the column the sort column and flips the list's one direction flag, whichever
    // column it was before: so the very first click sorts descending.
    void Click(int column) {
        descending_ = !descending_;
        column_ = column;
    }
    // An ascending comparison's -1 or +1, turned for the direction.
    int Directed(int ascending) const { return descending_ ? -ascending : ascending; }
    // Sorts the list by its compare function (which answers Directed results) and marks the header.
    void Sort(ListView& list, const ListView::CompareFunction& compare) const {
        list.SortItems(compare, column_, descending_);
    }

private:
    int column_ = 0;
    bool descending_ = false;
};

// A comparison that never answers "equal": equal keys sort as if the first were greater (+1).
template <class T> int CompareNeverEqual(const T& a, const T& b) {
    return a < b ? -1 : 1;
}

} // namespace ui
