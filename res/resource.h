#pragma once
// Pictures of the windows' design, kept in the executable.
#define IDB_SHIELD 101
#define IDB_ENGINE 102
#define IDB_LEARNMORE 103
