#include "metrics.h"

void addmetrics(const Session&) {}
void putmetrics(std::string&, const Reading&, const Totals&) {}
