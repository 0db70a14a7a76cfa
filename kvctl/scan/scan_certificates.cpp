// The scanner's part of the root certificate stores: in the registry step, every certificate of the stores
// of the definitions whose private key is on this computer and which is not in the public root programme.
#include "kvctl/scan/scanner.h"

#include "kvctl/platform/locations.h"
#include "kvctl/platform/root_stores.h"

namespace kvw::scan {

void Scanner::ScanRootStores() {
    const kv::RootDefinitions& roots = defs_->roots;
    if (roots.Empty()) return;
    for (auto& store : roots.stores) {
        if (!Continue()) return;
        const std::wstring location = MakeLocation(L"Certificate", store);
        Starting(location);
        std::wstring error;
        if (!ForEachStoreCertificate(
                store,
                [&](const std::wstring& thumbprint, PCCERT_CONTEXT cert) {
                    if (IsInterceptionRoot(cert, roots.publicRoots))
                        Detected(roots.pest, kv::MakeCertificateLocation(store, thumbprint, SubjectOf(cert)));
                },
                error, true))
            NotExamined(location, error);
    }
}

} // namespace kvw::scan
