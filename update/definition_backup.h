#pragma once
// Three definition files are set aside under backup names ("_" in front) around a first update.

// Renames each definition file to its backup name; a missing file or an existing backup leaves that
// file where it is.
void BackupDefinitions();

// Renames each backup back where the definition file itself is missing; never overwrites.
void RestoreDefinitions();
