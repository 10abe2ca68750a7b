#include "output.h"

#include <cstdio>
#include <cstdlib>

void putfield(std::string& out, std::string_view text)
{
    size_t start = out.size();
    out.append(text);
    // Texts almost never hold a line end: look for one fast before walking.
    if (text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos)
        return;
    for (size_t i = start; i < out.size(); i++)
        if (out[i] == '\r' || out[i] == '\n')
            out[i] = ' ';
}

void endrun(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout))
        status = 1;
    exit(status);
}
