#pragma once
// The overall download percentage and the pauses of the update flow.
#include <windows.h>

// While a file is in progress: finished files count whole, the current one by its received fraction;
// rounded to the nearest integer, an exact half to the even neighbour. A file of size 0 counts as not
// begun, and an update of no files shows 0.
int DownloadPercent(LONG bytesReceived, LONG fileSize, int filesDone, int updateFiles);

// At the end of a file: finished files times 100 divided by the update's files, truncated (above 100
// when more files finished than were counted). An update of no files shows 100 once a file finished.
int FinishedPercent(int filesDone, int updateFiles);

// Lets pending window messages run until at least `milliseconds` have passed on the tick count
// (unsigned difference), sleeping while none are waiting.
void WaitRunningMessages(DWORD milliseconds);
