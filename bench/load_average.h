// The machine's load, for benchmark reports: the figures of /proc/loadavg.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

inline std::string LoadAverage() {
    std::FILE *f = std::fopen("/proc/loadavg", "r");
    char buf[128] = "?";
    if (f) {
        if (!std::fgets(buf, sizeof buf, f))
            std::strcpy(buf, "?");
        std::fclose(f);
    }
    std::string s = buf;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}
