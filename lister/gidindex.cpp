// SPDX-License-Identifier: ISC
#include "gidindex.h"

#include "hugepages.h"

namespace {

// The index has at least MIN_SLOTS slots and at most MAX_LOAD of them in
// use, so a probe ends after a few steps; its size is a power of two.
constexpr size_t MIN_SLOTS = 16;
constexpr size_t MAX_LOAD_DIVISOR = 2;  // at most half of the slots used

// Slots hold an entry's position plus one; 0 is an empty slot.
std::vector<uint32_t> slots;
size_t mask = 0;
int shift = 64;  // 64 - log2(slots.size())

// Fibonacci hashing: the product's high bits spread ids that share their
// low bits (multiples of 1000, say) as well as consecutive ones.
size_t slotof(int32_t gid)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(gid)) * 0x9E3779B97F4A7C15ull) >> shift;
}

}  // namespace

void clearindex()
{
    slots.clear();
    slots.shrink_to_fit();
    mask = 0;
    shift = 64;
}

void indexgroups(const std::vector<GroupEntry>& table, size_t count)
{
    clearindex();
    size_t size = MIN_SLOTS;
    int log2 = 4;
    while (size < count * MAX_LOAD_DIVISOR) {
        size *= 2;
        log2++;
    }
    slots.reserve(size);
    hugepages(slots.data(), size * sizeof(uint32_t));
    slots.assign(size, 0);
    mask = size - 1;
    shift = 64 - log2;
    for (size_t i = 0; i < count; i++) {
        size_t slot = slotof(table[i].gid);
        while (slots[slot] != 0 && table[slots[slot] - 1].gid != table[i].gid)
            slot = (slot + 1) & mask;
        if (slots[slot] == 0)  // a later line with the same gid loses
            slots[slot] = static_cast<uint32_t>(i + 1);
    }
}

// Entries beyond this many no longer stay in the caches between lookups.
constexpr size_t PREFETCH_FROM = 1 << 16;

bool worthprefetching(size_t count)
{
    return count >= PREFETCH_FROM;
}

void prefetchgid(const std::vector<GroupEntry>& table, int32_t gid, int stage)
{
    if (slots.empty())
        return;
    size_t slot = slotof(gid);
    if (stage == 0) {
        __builtin_prefetch(&slots[slot]);
    } else if (slots[slot] != 0) {
        __builtin_prefetch(&table[slots[slot] - 1]);
    }
}

int64_t findgid(const std::vector<GroupEntry>& table, int32_t gid)
{
    if (slots.empty())
        return -1;
    for (size_t slot = slotof(gid); slots[slot] != 0; slot = (slot + 1) & mask)
        if (table[slots[slot] - 1].gid == gid)
            return slots[slot] - 1;
    return -1;
}
