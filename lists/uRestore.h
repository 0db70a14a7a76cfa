#pragma once
// The quarantine sessions window: lists the sessions whose file exists, restores or deletes a session and
// shows its contents. A modal dialog, created once; its sort settings last for the run.
#include "engine/kvctl_intf.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/listview.h"

#include <wrl/client.h>

#include <string>

class TfrmRestore : public ui::Form {
public:
    TfrmRestore();

    void FormCreate();
    void FormShow();
    void lvSessionsChange(int row, bool selected);
    int lvSessionsCompare(const ui::ListRow& a, const ui::ListRow& b);
    void lvSessionsColumnClick(int column);
    void lvSessionsDblClick();
    void btnRestoreClick();
    void btnDeleteClick();
    void btnDetailsClick();
    void btnHelpQuarClick();
    void btnCloseClick();

    void LoadSessions();
    Microsoft::WRL::ComPtr<IQuarantineSession> FindSelectedSession();
    void UpdateButtons();
    void UpdateTotal();
    static std::wstring SessionTimeText(const std::wstring& path);

    ui::Label* lblQuarantinedItems;
    ui::ListView* lvSessions;
    ui::Label* lblTotalItems;
    ui::Label* lblItems;
    ui::Button* btnRestore;
    ui::Button* btnDelete;
    ui::Button* btnDetails;
    ui::Button* btnHelpQuar;
    ui::Button* btnClose;

    int FSortColumn = 0;
    bool FSortDescending = false;
    std::string FHelpAddress; // "QuarantineHelp" of res.ini

protected:
    void OnCreate() override { FormCreate(); }
};
