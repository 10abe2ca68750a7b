#include "json.h"

void putjsonstart(std::string&, const Reading&) {}
void putjsonsession(std::string&, const Session&, bool) {}
void putjsonend(std::string&, const Totals&) {}
