#include "output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

void putcrlfblanked(std::string& out, std::string_view text)
{
    size_t start = out.size();
    out.append(text);
    std::replace(out.begin() + start, out.end(), '\r', ' ');
    std::replace(out.begin() + start, out.end(), '\n', ' ');
}

void endrun(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout))
        status = 1;
    exit(status);
}
