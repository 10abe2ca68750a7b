// SPDX-License-Identifier: ISC
// onlook --metrics: the daemon's load in the Prometheus text exposition
// format (version 0.0.4), for the node exporter's textfile collector.
#pragma once

#include <string>

#include "listing.h"

#include <string_view>

// Appends a label value as the format requires: valid UTF-8 (an invalid
// sequence as U+FFFD), with backslash, double quote and line feed escaped.
void putlabelvalue(std::string& out, std::string_view text);

// Counts one session into the metrics.
void addmetrics(const Session& session);

// Every metric family, complete even when the reading found no segment.
void putmetrics(std::string& out, const Reading& reading, const Totals& totals);
