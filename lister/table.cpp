#include "table.h"

void addtablerow(const Session&) {}
void puttable(std::string&, const Reading&, const Totals&) {}
