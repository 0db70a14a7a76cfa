#pragma once
// Controls the user types or chooses in: a drop-down list, a line of text and a time of day.
#include "ui/controls.h"

#include <windows.h>

#include <functional>
#include <string>

namespace ui {

// A drop-down list to choose one of its items from (the bounds' height is that of the list when open).
class ComboBox : public Control {
public:
    ComboBox(Container& parent, int id, const Bounds& bounds);
    int AddItem(const std::wstring& text);
    void Clear();
    int Count() const;
    std::wstring ItemText(int index) const;
    // The chosen item, or -1.
    int ItemIndex() const;
    // Chooses an item as the program (no change event).
    void SetItemIndex(int index);
    // Does what the user's choice of an item does: chooses it and runs the change event.
    void Choose(int index);
    std::function<void()> OnChange;

protected:
    void Command(WORD code) override;
};

// One line of text.
class Edit : public Control {
public:
    Edit(Container& parent, int id, const Bounds& bounds);
    // Runs after every change of the text, the user's or the program's (SetText).
    std::function<void()> OnChange;

protected:
    void Command(WORD code) override;
};

// A time of day, hours and minutes, set with the keyboard's digits and arrows or the spin buttons.
class TimePicker : public Control {
public:
    TimePicker(Container& parent, int id, const Bounds& bounds);
    void SetTime(int hour, int minute);
    int Hour() const;
    int Minute() const;

private:
    SYSTEMTIME Get() const;
};

} // namespace ui
