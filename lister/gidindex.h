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
