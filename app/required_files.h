#pragma once
// The files the application and its engine need beside the executable.
#include <string>
#include <vector>

// In the order they are checked.
const std::vector<std::wstring>& RequiredFiles();

// Puts back definition files left under their backup names, then checks every required file (leaving
// each with the archive attribute alone). The first missing file is reported in one system-modal error
// box, which names no file, and the result is false.
bool CheckRequiredFiles();

// Title and text of that box: res.ini, else the installer's registry values, else fixed texts.
std::wstring MissingFilesTitle();
std::wstring MissingFilesText();
