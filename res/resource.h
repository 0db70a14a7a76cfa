#pragma once
// The program icon (the shield, 16 to 256 px): the first icon of the executable, which the shell shows,
// and the icon of every window (the form layer shows icon 1).
#define IDI_PROGRAM 1

// Pictures of the windows' design, kept in the executable.
#define IDB_SHIELD 101
#define IDB_ENGINE 102
#define IDB_LEARNMORE 103
