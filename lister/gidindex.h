// SPDX-License-Identifier: ISC
// An open-addressing index from a group id to the first table entry that
// has it, so that a lookup costs the same whatever the group file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "groups.h"

// Builds the index over the first `count` entries of `table`. May throw
// std::bad_alloc; the loader treats that as a file it cannot read.
void indexgroups(const std::vector<GroupEntry>& table, size_t count);

// Empties the index.
void clearindex();

// The position of the first entry with `gid`, or -1.
int64_t findgid(const std::vector<GroupEntry>& table, int32_t gid);

// Asks the processor to fetch, ahead of a lookup of `gid`, the index slot
// it starts at (`stage` 0) or the entry that slot names (`stage` 1, once
// stage 0 has had time to arrive). A lookup in a table larger than the
// caches otherwise waits on memory twice, one lookup after the other.
// Changes nothing and reads nothing it may not.
void prefetchgid(const std::vector<GroupEntry>& table, int32_t gid, int stage);

// Whether the table is large enough for prefetching to pay.
bool worthprefetching(size_t count);
