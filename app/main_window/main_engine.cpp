// The main window's engine: its registration repaired, and its objects and sinks made in their fixed order.
#include "app/main_window/uMain.h"

#include "app/program.h"
#include "app/registration.h"
#include "app/texts.h"
#include "base/win/text.h"
#include "engine/com_util.h"
#include "ui/application.h"
#include "ui/msgbox.h"

void TfrmMain::InitWorkingFolder() {
    FWorkingFolder = GetWorkingFolder();
}

void TfrmMain::RepairRegistration() {
    RepairEngineRegistration(FWorkingFolder);
}

IUnknown* TfrmMain::SinkInterface(TkvctlEventsBaseSink& sink, const IID& iid) {
    void* intf = nullptr;
    if (FAILED(sink.QueryInterface(iid, &intf))) return nullptr;
    return static_cast<IUnknown*>(intf);
}

// The error box of a failing engine object; the application then ends.
void TfrmMain::ShowStartupError(const char* key) {
    auto& app = ui::Application::Instance();
    ui::ShowMessageBox(app.Handle(), ReadResString(key), FAppName, MB_ICONERROR);
    app.Terminate();
}

// Creates the engine objects and the sinks in their fixed order. Each object that does not become ready
// is reported by its own text; false means the creation step must stop here.
bool TfrmMain::CreateEngineObjects() {
    const std::wstring folder = ProgramFolder();
    const auto createInOrder = [&]() -> bool {
        FEngine.Scanner = std::make_unique<TCScanner>();
        FEngine.Scanner->Initialize(folder);
        if (!FEngine.Scanner->IsInitialized()) {
            LogTrace("CannotInitializeTheScanner");
            ShowStartupError("CannotInitializeTheScanner");
            return false;
        }

        FScannerCallback = std::make_unique<TkvctlIScannerCallback>();
        auto* scannerCallback =
            static_cast<IScannerCallback*>(SinkInterface(*FScannerCallback, IID_IScannerCallback));
        if (!scannerCallback) {
            LogTrace("CannotInitializeTheScannerCallback");
            ShowStartupError("CannotInitializeTheScannerCallback");
        }
        FEngine.Scanner->SetCallback(scannerCallback);
        FScannerCallback->OnStartingItem = [this](TkvctlIScannerCallback* sender, BSTR location) {
            return ScannerStartingItem(sender, location);
        };
        // Detections go straight to the results list, made with the window before the engine.
        FScannerCallback->OnPestDetected = [results = FResults.get()](TkvctlIScannerCallback*, LONG pestId,
                                                                      BSTR location) {
            return results->PestDetected(pestId, location);
        };
        FScannerCallback->OnShouldScanContinue = [this](TkvctlIScannerCallback* sender, VARIANT_BOOL* go) {
            return ScannerShouldScanContinue(sender, go);
        };
        FScannerCallback->OnVerboseInformation = [this](TkvctlIScannerCallback* sender, BSTR message) {
            return ScannerVerboseInformation(sender, message);
        };
        FScannerCallback->OnObjectNotExamined = [this](TkvctlIScannerCallback*, BSTR location, BSTR reason) {
            return FScan->ObjectNotExamined(location, reason);
        };
        FScannerCallback->OnObjectSpared = [this](TkvctlIScannerCallback*, LONG pestId, BSTR location,
                                                  BSTR site, LONG reason, LONGLONG visited) {
            return FResults->ObjectSpared(pestId, location, site, reason, visited);
        };

        FEngine.Updater = std::make_unique<TCUpdater>();
        FEngine.Updater->Initialize(folder, FromAnsi(FUrls.UpdateIndex), 0);
        if (!FEngine.Updater->IsInitialized()) {
            ShowStartupError("CannotInitializeTheUpdater");
            return false;
        }

        // Not registered with the updater: its interface is handed to the engine with each download.
        FUpdaterCallback = std::make_unique<TkvctlIUpdaterCallback>();
        auto* updaterCallback =
            static_cast<IUpdaterCallback*>(SinkInterface(*FUpdaterCallback, IID_IUpdaterCallback));
        if (!updaterCallback) {
            ShowStartupError("CannotInitializeTheUpdaterCallback");
            return false;
        }
        FUpdates->Connect(*FUpdaterCallback, updaterCallback);

        FEngine.PestDatabase = std::make_unique<TCPestDatabase>();
        FEngine.PestDatabase->Initialize(folder);
        if (!FEngine.PestDatabase->IsInitialized()) ShowStartupError("CannotInitializeTheDatabase");

        FEngine.Exterminator = std::make_unique<TCExterminator>();
        FEngine.Exterminator->Initialize(folder, folder, folder, folder);
        if (!FEngine.Exterminator->IsInitialized()) ShowStartupError("CannotInitializeTheExterminator");

        FEngine.QuarantinedItem = std::make_unique<TCQuarantinedItem>();

        FEngine.Quarantine = std::make_unique<TCQuarantine>();
        FEngine.Quarantine->Initialize(folder);
        if (!FEngine.Quarantine->IsInitialized()) ShowStartupError("CannotInitializeTheQuarantine");
        FEngine.NewQuarantine = [folder] {
            auto quarantine = std::make_unique<TCQuarantine>();
            quarantine->Initialize(folder);
            return quarantine;
        };

        FEngine.ExcludedItem = std::make_unique<TCExcludedItem>();

        FEngine.Excluder = std::make_unique<TCExcluder>();
        FEngine.Excluder->Initialize(folder);
        if (!FEngine.Excluder->IsInitialized()) ShowStartupError("CannotInitializeTheExcluder");
        return true;
    };
    bool created = false;
    if (const auto failure = kvclient::TryEngineCall([&] { created = createInOrder(); })) {
        // Typically the engine's classes are not registered or its server cannot be loaded: the user reads
        // the product's own text, the trace log keeps the engine's words.
        LogTrace("Engine start failed: " + base::win::ToAnsi(failure->Text()));
        ShowStartupError("KorvaneSDKisnotavailable");
        return false;
    }
    return created;
}
