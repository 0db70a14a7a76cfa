// The object that carries the suite's precompiled headers (see precompiled.h).
