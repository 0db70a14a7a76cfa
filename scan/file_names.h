#pragma once
// The file-name correction of detected files: the path's folder part followed by the file's name exactly
// as the file system stores it (letter case and long form).
#include "scan/detection.h"

#include <string>

// One path: unchanged when it is a pattern, a network-like path or names no existing file.
std::wstring StoredFileName(const std::wstring& path);

// Every record marked PathToCorrect, corrected and unmarked. A folder holding many of them is listed once
// instead of searched once for each (a scan may report thousands of files of one folder); a name that the
// listing does not match exactly is searched for itself, so the result is the same either way.
void CorrectFileNames(TDetections& detections);
