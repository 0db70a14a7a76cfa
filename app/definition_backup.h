#pragma once
// Three definition files are set aside under backup names ("_" in front) around a first update. Kept with
// the application's services: the required-files check puts them back as well as the update flow.

// Renames each definition file to its backup name; a missing file or an existing backup leaves that
// file where it is.
void BackupDefinitions();

// Renames each backup back where the definition file itself is missing; never overwrites.
void RestoreDefinitions();
