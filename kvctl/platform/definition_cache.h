// The definition set of a program folder, read where its files lie and held once for every engine object
// of the process.
#pragma once

#include "kvctl/core/definitions.h"

#include <memory>
#include <string>

namespace kvw {

// A definition file opened for reads where it lies (null when it cannot be opened).
std::unique_ptr<kv::DatSource> OpenDatSource(const std::wstring& path);

// orBackups: a definition file missing under its own name is read from its first-update backup name
// ("_kvfile.dat"), where the program left it.
bool LoadDefinitionsFrom(const std::wstring& folder, kv::Definitions& defs, std::string& error,
                         bool orBackups = true);
// The sizes and times of the five definition files (each as the loader finds it: under its own name, else
// under its first-update backup name) and of the increment where there is one, to tell whether they changed
// since they were loaded (empty when one is missing). Loading them all takes a while with tens of thousands
// of pests.
std::wstring DefinitionsStamp(const std::wstring& folder);
// The definitions of a program folder, held once for every engine object of the process: a set whose files
// have the same stamp as when it was loaded is handed out again instead of being read and parsed anew (the
// program's scanner, pest database, exterminator and updater, and KVClean, all load the same files). Null,
// with the reason, when the files cannot be loaded; never a half-replaced set.
using SharedDefinitions = std::shared_ptr<const kv::Definitions>;
SharedDefinitions LoadSharedDefinitions(const std::wstring& folder, std::string& error);
// An empty set, for objects not yet initialised.
const SharedDefinitions& NoDefinitions();

} // namespace kvw
