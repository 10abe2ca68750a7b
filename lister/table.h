// onlook --table: the sessions as aligned columns for a person at a
// terminal, with a totals line. No byte of the segment or the group file
// reaches the terminal as it stands.
#pragma once

#include <string>

#include "listing.h"

// Keeps what the table shows of one session.
void addtablerow(const Session& session);

// The whole table of the rows kept, or the line that says the daemon is
// not running when the reading found no segment.
void puttable(std::string& out, const Reading& reading, const Totals& totals);
