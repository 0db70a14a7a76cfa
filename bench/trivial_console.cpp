// kvtrivialconsole.exe: the yardstick of a console program's start-up (bench/startup-bench): it prints a
// line, as KVClean.exe --help does, and ends. Linked as KVClean.exe is (static runtime), nothing else.
#include <cstdio>

int main() {
    std::puts("usage: kvtrivialconsole");
    return 0;
}
