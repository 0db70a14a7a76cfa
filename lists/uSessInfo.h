#pragma once
// The quarantine session details window: the objects of one session, and the name, category and
// description of the selected object's pest. A modal dialog, created once; it only reads.
#include "details/pest_objects_form.h"

#include "engine/engine_objects.h"

#include <map>
#include <string>

class TfrmSessInfo : public TfrmPestObjects {
public:
    explicit TfrmSessInfo(TEngine& engine);

    void lvObjectsChange(int row, bool selected);

    // Lists the objects of an opened session in the engine's order and selects the first one.
    void ShowItems(TCQuarantineSession& session);

    // An item text split into its kind word (before the first double quote) and its location (the
    // quoted part); both empty when the text holds no double quote.
    static std::wstring ItemType(const std::wstring& itemText);
    static std::wstring ItemLocation(const std::wstring& itemText);

private:
    TEngine& FEngine; // the main window's, lent
    // The names the shown session recorded for its pests, by pest id: a pest the definitions no longer
    // know is still named.
    std::map<int, std::wstring> FRecordedNames;
};
